/* The start of every AppImage: the SquashFS image appended to this executable
 * holds an AppDir. The runtime mounts it read-only with FUSE under
 * $TMPDIR/.mount_<name>XXXXXX (or unpacks it into such a folder when asked
 * to), runs its AppRun with every argument, passes the exit status through,
 * and unmounts (or removes the folder) once AppRun has ended. Its own
 * options are listed by USAGE below; any other --appimage-* is refused.
 *
 * The runtime holds a lock on its run folder, and AppRun and what it starts
 * inherit it; once AppRun runs, a process of its own removes this user's run
 * folders that nobody holds any more (a runtime killed with SIGKILL), a dead
 * mount detached first.
 *
 * Linked statically, so that it needs nothing from the machine but the
 * kernel's FUSE (and fusermount3 when not run by root). */
#define _GNU_SOURCE
#include <dirent.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Its config.h sets a narrower _POSIX_C_SOURCE; the system headers are in. */
#undef _POSIX_C_SOURCE
#include "ll.h"
#include "squashfuse.h"
#include "base/temp_folder.h"

enum { RUNTIME_FAILURE = 127, USAGE_FAILURE = 2 };

/* Text given from outside (an option, a pattern, TMPDIR) is cut to this many
 * bytes in a message. */
enum { QUOTED_BOUND = 200 };

/* How long a probe of another run folder's mount may take: a runtime that
 * is stopped (Ctrl+Z) answers nothing, and this start must not wait for it. */
enum { PROBE_SECONDS = 1 };

static const int forwarded_numbers[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2};
enum { FORWARDED_COUNT = sizeof forwarded_numbers / sizeof forwarded_numbers[0] };

static const char usage[] =
    "Usage: FILE [ARGUMENT...]                    mount the program with FUSE and run it\n"
    "       FILE --appimage-extract-and-run [ARGUMENT...]\n"
    "                                             unpack it into a temporary folder, run it, remove it\n"
    "       FILE --appimage-extract [PATTERN]     unpack it (only the paths matching PATTERN and what\n"
    "                                             lies under them) into ./squashfs-root; print that folder\n"
    "       FILE --appimage-mount                 mount it, print the mount point, keep it mounted\n"
    "                                             until interrupted\n"
    "       FILE --appimage-offset                print where its SquashFS image begins\n"
    "       FILE --appimage-version               print the runtime's version\n"
    "       FILE --appimage-help                  print this help\n"
    "APPIMAGE_EXTRACT_AND_RUN=1 runs it without FUSE. Run folders are made in TMPDIR (else TMP, TEMP,\n"
    "TEMPDIR, /tmp).\n";

static void complain(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    fputs("AppImage: ", stderr);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    va_end(arguments);
}

struct quoted {
    char text[QUOTED_BOUND + sizeof "…"];
};

/* text, or its first QUOTED_BOUND bytes (cut on a UTF-8 boundary) and "…". */
static struct quoted quote(const char *text) {
    struct quoted out;
    size_t length = strlen(text);
    if (length <= QUOTED_BOUND) {
        memcpy(out.text, text, length + 1);
        return out;
    }
    length = QUOTED_BOUND;
    while (length > 0 && ((unsigned char)text[length] & 0xC0) == 0x80) --length;
    memcpy(out.text, text, length);
    memcpy(out.text + length, "…", sizeof "…");
    return out;
}

/* The first stopping signal that is blocked and pending, else 0. */
static int pending_stop(void) {
    sigset_t pending;
    if (sigpending(&pending) != 0) return 0;
    for (int i = 0; i < FORWARDED_COUNT; ++i)
        if (sigismember(&pending, forwarded_numbers[i])) return forwarded_numbers[i];
    return 0;
}

/* The image: this executable's file and where its SquashFS part begins. */
struct image {
    char path[PATH_MAX];
    int fd;
    off_t offset;
};

/* The end of the ELF part: the furthest of the section-header table and the
 * program segments. */
static int elf_end(int fd, off_t *end) {
    Elf64_Ehdr header;
    if (pread(fd, &header, sizeof header, 0) != (ssize_t)sizeof header ||
        memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return -1;
    off_t furthest = (off_t)(header.e_shoff + (Elf64_Off)header.e_shentsize * header.e_shnum);
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        off_t at = (off_t)(header.e_phoff + (Elf64_Off)i * header.e_phentsize);
        if (pread(fd, &segment, sizeof segment, at) != (ssize_t)sizeof segment) return -1;
        if ((off_t)(segment.p_offset + segment.p_filesz) > furthest)
            furthest = (off_t)(segment.p_offset + segment.p_filesz);
    }
    *end = furthest;
    return 0;
}

/* The path this process was started from; when another file has been put
 * in its place since (an update), still that path. */
static int own_path(char path[PATH_MAX]) {
    static const char replaced[] = " (deleted)";
    ssize_t length = readlink("/proc/self/exe", path, PATH_MAX - 1);
    if (length < 0) return -1;
    path[length] = '\0';
    size_t suffix = sizeof replaced - 1;
    if ((size_t)length > suffix && strcmp(path + length - suffix, replaced) == 0 && access(path, F_OK) != 0)
        path[length - suffix] = '\0';
    return 0;
}

/* Opens the file this process runs from (the very file, even when its path
 * has been replaced since) and checks that a whole SquashFS image follows
 * its ELF part; says what is wrong otherwise. Everything after reads the
 * image through this descriptor. */
static int open_image(struct image *image) {
    if (own_path(image->path) != 0) {
        complain("cannot find its own file: %s", strerror(errno));
        return -1;
    }
    image->fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (image->fd < 0 || fstat(image->fd, &info) != 0) {
        complain("cannot read %s: %s", image->path, strerror(errno));
        return -1;
    }
    if (elf_end(image->fd, &image->offset) != 0 || image->offset >= info.st_size) {
        complain("%s is damaged: it holds no file system image after the runtime", image->path);
        return -1;
    }
    struct squashfs_super_block super;
    if (pread(image->fd, &super, sizeof super, image->offset) != (ssize_t)sizeof super ||
        super.s_magic != SQUASHFS_MAGIC) {
        complain("%s is damaged: no SquashFS image at offset %lld", image->path, (long long)image->offset);
        return -1;
    }
    if (super.bytes_used > (uint64_t)(info.st_size - image->offset)) {
        complain("%s is truncated: its image needs %llu bytes, the file has %lld after the runtime",
                 image->path, (unsigned long long)super.bytes_used, (long long)(info.st_size - image->offset));
        return -1;
    }
    return 0;
}

/* The file system of the image, with AppRun checked to be there. */
static int open_file_system(const struct image *image, sqfs *fs) {
    if (sqfs_init(fs, image->fd, (size_t)image->offset) != SQFS_OK) {
        complain("%s is damaged: its SquashFS image cannot be read", image->path);
        return -1;
    }
    sqfs_inode root;
    bool found = false;
    if (sqfs_inode_get(fs, &root, sqfs_inode_root(fs)) != SQFS_OK ||
        sqfs_lookup_path(fs, &root, "AppRun", &found) != SQFS_OK) {
        complain("%s is damaged: its directory cannot be read", image->path);
        sqfs_destroy(fs);
        return -1;
    }
    if (!found) {
        complain("%s holds no AppRun", image->path);
        sqfs_destroy(fs);
        return -1;
    }
    return 0;
}

/* ---- run folders ---- */

/* The temporary folder as an absolute path without symbolic links, so that
 * APPDIR stays right wherever the program goes; fails (errno ENAMETOOLONG
 * among others) when there is no room left for a run folder's name. */
static int temp_directory(char out[PATH_MAX]) {
    const char *temp = quarnel_temp_folder();
    if (strlen(temp) >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (!realpath(temp, out)) return -1;
    if (strlen(out) + sizeof "/" QUARNEL_RUN_FOLDER_PREFIX "12345678XXXXXX" > PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

static int lock_folder(const char *path) {
    int lock = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (lock < 0) return -1;
    struct stat info;
    if (flock(lock, LOCK_EX | LOCK_NB) != 0 || fstat(lock, &info) != 0 || info.st_nlink == 0) {
        close(lock);
        return -1;
    }
    return lock;
}

/* $TMPDIR/.mount_<up to 8 letters of the file name>XXXXXX, made with 0700
 * and locked. The lock's descriptor is inherited by AppRun and what it
 * starts, so that a tree still in use is never swept; another start may
 * sweep the empty folder between mkdtemp and the lock, then another name is
 * made. */
static int make_run_folder(const struct image *image, char *out, size_t size, int *lock) {
    char temp[PATH_MAX];
    if (temp_directory(temp) != 0) {
        const char *given = quarnel_temp_folder();
        if (errno == ENAMETOOLONG)
            complain("cannot make a run folder in %s: its path (%zu bytes) is too long; set TMPDIR to a shorter one",
                     quote(given).text, strlen(given));
        else
            complain("cannot make a run folder in %s: %s", quote(given).text, strerror(errno));
        return -1;
    }
    const char *base = strrchr(image->path, '/');
    base = base ? base + 1 : image->path;
    char name[9];
    size_t used = 0;
    for (const char *c = base; *c && *c != '.' && used < sizeof name - 1; ++c)
        if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '_')
            name[used++] = *c;
    name[used] = '\0';
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (snprintf(out, size, "%s/" QUARNEL_RUN_FOLDER_PREFIX "%sXXXXXX", temp, name) >= (int)size) {
            complain("cannot make a run folder in %s: its path is too long", quote(temp).text);
            return -1;
        }
        if (!mkdtemp(out)) {
            complain("cannot make a run folder in %s: %s", temp, strerror(errno));
            return -1;
        }
        *lock = lock_folder(out);
        if (*lock >= 0) return 0;
    }
    complain("cannot lock a run folder in %s: %s", temp, strerror(errno));
    return -1;
}

/* How long the sweep of stale run folders may go on. It runs in a process
 * of its own beside the program, so that no start waits for it; what it
 * leaves, the next start's sweep takes on. */
enum { SWEEP_SECONDS = 60 };

/* Lists the folder open at fd anew, removing what it holds, and returns an
 * open sub-folder to descend into (-1 when there is none left); *stuck is set
 * when something could not be removed, such as the sub-folder just emptied
 * (inode left) when it still won't go. */
static int remove_entries(int fd, dev_t device, ino_t left, bool *stuck) {
    int again = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *listing = again >= 0 ? fdopendir(again) : NULL;
    if (!listing) {
        if (again >= 0) close(again);
        *stuck = true;
        return -1;
    }
    int child = -1;
    for (struct dirent *entry; child < 0 && (entry = readdir(listing)) != NULL;) {
        const char *name = entry->d_name;
        struct stat info;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(info.st_mode)) {
            if (unlinkat(fd, name, 0) != 0) *stuck = true;
        } else if (info.st_dev != device) {
            *stuck = true; /* a mount: never entered */
        } else if (unlinkat(fd, name, AT_REMOVEDIR) != 0) {
            child = info.st_ino == left ? -1 : openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) *stuck = true;
        }
    }
    closedir(listing);
    return child;
}

/* Removes folder and everything in it, following no symbolic link and
 * entering no other file system. The walk holds one descriptor and no path,
 * so any depth goes: down into the first sub-folder not yet empty, back up
 * through ".." once one is, where listing the parent again removes it. It
 * gives up on the tree when anything in it can't be removed. */
static void remove_tree(const char *folder) {
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat top;
    if (fd < 0 || fstat(fd, &top) != 0) {
        if (fd >= 0) close(fd);
        return;
    }
    if (rmdir(folder) == 0) {
        close(fd);
        return;
    }
    size_t depth = 0;
    bool stuck = false;
    ino_t left = 0;
    while (!stuck) {
        int child = remove_entries(fd, top.st_dev, left, &stuck);
        left = 0;
        if (child >= 0) {
            close(fd);
            fd = child;
            ++depth;
            continue;
        }
        struct stat here;
        if (stuck || depth == 0 || fstat(fd, &here) != 0) break;
        left = here.st_ino;
        int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = parent;
        --depth;
        if (fd < 0) return;
    }
    close(fd);
    if (!stuck) rmdir(folder);
}

/* Whether the FUSE mount at path has lost its server: asked in a child that
 * a stopped server cannot hold up for longer than PROBE_SECONDS. */
static bool mount_is_dead(const char *path) {
    pid_t child = fork();
    if (child == 0) {
        sigset_t alarm_only;
        sigemptyset(&alarm_only);
        sigaddset(&alarm_only, SIGALRM);
        signal(SIGALRM, SIG_DFL);
        sigprocmask(SIG_UNBLOCK, &alarm_only, NULL);
        alarm(PROBE_SECONDS);
        struct statfs info;
        _exit(statfs(path, &info) != 0 && errno == ENOTCONN ? 0 : 1);
    }
    int raw = 0;
    if (child < 0) return false;
    while (waitpid(child, &raw, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

/* Detaches the mount at path: directly when permitted (root), else through
 * fusermount3, which does so only for this user's own mounts. */
static int detach_mount(const char *path) {
    if (umount2(path, MNT_DETACH | UMOUNT_NOFOLLOW) == 0) return 0;
    pid_t child = fork();
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, NULL);
        execlp("fusermount3", "fusermount3", "-u", "-z", "-q", "--", path, (char *)NULL);
        _exit(RUNTIME_FAILURE);
    }
    int raw = 0;
    if (child < 0) return -1;
    while (waitpid(child, &raw, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(raw) && WEXITSTATUS(raw) == 0 ? 0 : -1;
}

/* The entry name in temp, not followed when a symbolic link, described
 * without asking a FUSE server (a stopped one would never answer). */
static int describe(int temp, const char *name, struct statx *info) {
    return statx(temp, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_UID, info);
}

static bool is_mount_point(const struct statx *info, dev_t device) {
    if (info->stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return info->stx_attributes & STATX_ATTR_MOUNT_ROOT;
    return makedev(info->stx_dev_major, info->stx_dev_minor) != device;
}

/* One entry of the temporary folder: removed when it is a run folder of
 * this user's that nobody holds (a dead mount on it detached first). */
static void sweep_entry(int temp, dev_t device, const char *temp_path, const char *name) {
    char path[PATH_MAX];
    struct statx info;
    if (snprintf(path, sizeof path, "%s/%s", temp_path, name) >= (int)sizeof path ||
        describe(temp, name, &info) != 0 || !S_ISDIR(info.stx_mode))
        return;
    if (is_mount_point(&info, device)) {
        if (!mount_is_dead(path) || detach_mount(path) != 0) return;
        if (describe(temp, name, &info) != 0 || !S_ISDIR(info.stx_mode) || is_mount_point(&info, device)) return;
    }
    if (info.stx_uid != geteuid()) return;
    int lock = lock_folder(path);
    if (lock < 0) return;
    remove_tree(path);
    close(lock);
}

/* Removes this user's run folders in the temporary folder that no runtime
 * and no program started from one holds any more. */
static void sweep_stale_run_folders(void) {
    char temp_path[PATH_MAX];
    if (temp_directory(temp_path) != 0) return;
    int temp = open(temp_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info;
    DIR *listing = temp >= 0 && fstat(temp, &info) == 0 ? fdopendir(temp) : NULL;
    if (!listing) {
        if (temp >= 0) close(temp);
        return;
    }
    const size_t prefix = strlen(QUARNEL_RUN_FOLDER_PREFIX);
    for (struct dirent *entry; (entry = readdir(listing)) != NULL;)
        if (strncmp(entry->d_name, QUARNEL_RUN_FOLDER_PREFIX, prefix) == 0)
            sweep_entry(dirfd(listing), info.st_dev, temp_path, entry->d_name);
    closedir(listing);
}

/* ---- unpacking ---- */

static int write_regular(sqfs *fs, sqfs_inode *inode, const char *path, mode_t mode) {
    if (unlink(path) != 0 && errno != ENOENT) return -1;
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    static char buffer[1 << 17];
    uint64_t done = 0;
    while (done < inode->xtra.reg.file_size) {
        sqfs_off_t size = sizeof buffer;
        if (sqfs_read_range(fs, inode, (sqfs_off_t)done, &size, buffer) != SQFS_OK || size <= 0) {
            close(fd);
            errno = EIO;
            return -1;
        }
        for (sqfs_off_t written = 0; written < size;) {
            ssize_t now = write(fd, buffer + written, (size_t)(size - written));
            if (now < 0) {
                close(fd);
                return -1;
            }
            written += now;
        }
        done += (uint64_t)size;
    }
    if (fchmod(fd, mode) != 0) {
        close(fd);
        return -1;
    }
    return close(fd);
}

static int write_symlink(sqfs *fs, sqfs_inode *inode, const char *path) {
    size_t size = inode->xtra.symlink_size + 1;
    char *target = malloc(size);
    if (!target) return -1;
    if (sqfs_readlink(fs, inode, target, &size) != SQFS_OK) {
        free(target);
        errno = EIO;
        return -1;
    }
    if (unlink(path) != 0 && errno != ENOENT) {
        free(target);
        return -1;
    }
    int status = symlink(target, path);
    free(target);
    return status;
}

static int make_directory(const char *path, mode_t mode) {
    if (mkdir(path, mode | S_IRWXU) == 0) return 0;
    struct stat info;
    if (errno == EEXIST && lstat(path, &info) == 0 && S_ISDIR(info.st_mode)) return 0;
    if (errno == EEXIST) errno = ENOTDIR;
    return -1;
}

/* Whether path (inside the image) is to be unpacked: every path without a
 * pattern, else one that matches it or lies under a folder that does. */
static bool wanted(const char *path, const char *pattern) {
    if (!pattern) return true;
    char prefix[PATH_MAX];
    snprintf(prefix, sizeof prefix, "%s", path);
    for (char *end = prefix + strlen(prefix);; *end = '\0') {
        if (fnmatch(pattern, prefix, 0) == 0) return true;
        end = strrchr(prefix, '/');
        if (!end) return false;
    }
}

/* Makes the folders above a wanted path that the pattern itself did not
 * match (the traversal has passed them by). */
static int make_parents(const char *folder, const char *relative) {
    char path[PATH_MAX];
    int length = snprintf(path, sizeof path, "%s/%s", folder, relative);
    for (char *slash = path + strlen(folder) + 1; length < (int)sizeof path && (slash = strchr(slash, '/'));
         ++slash) {
        *slash = '\0';
        int made = make_directory(path, 0755);
        *slash = '/';
        if (made != 0) return -1;
    }
    return 0;
}

static int unpack_entry(sqfs *fs, sqfs_inode *inode, const char *path) {
    mode_t mode = inode->base.mode & 07777;
    switch (inode->base.inode_type) {
    case SQUASHFS_DIR_TYPE:
    case SQUASHFS_LDIR_TYPE: return make_directory(path, mode);
    case SQUASHFS_REG_TYPE:
    case SQUASHFS_LREG_TYPE: return write_regular(fs, inode, path, mode);
    case SQUASHFS_SYMLINK_TYPE:
    case SQUASHFS_LSYMLINK_TYPE: return write_symlink(fs, inode, path);
    default: return 0; /* devices, pipes and sockets have no place in an AppDir */
    }
}

/* Unpacks the image (only what pattern wants, when given) into folder (made
 * when missing); counts the entries written. Names "." and ".." are
 * refused, and no path is followed through a symbolic link. A blocked
 * stopping signal ends it early, without a message. */
static int unpack(const struct image *image, sqfs *fs, const char *folder, const char *pattern, size_t *written) {
    *written = 0;
    if (make_directory(folder, 0755) != 0) {
        complain("cannot make %s: %s", folder, strerror(errno));
        return -1;
    }
    sqfs_traverse walk;
    if (sqfs_traverse_open(&walk, fs, sqfs_inode_root(fs)) != SQFS_OK) {
        complain("%s is damaged: its directory cannot be read", image->path);
        return -1;
    }
    int status = 0;
    sqfs_err error = SQFS_OK;
    char path[PATH_MAX];
    while (status == 0 && sqfs_traverse_next(&walk, &error)) {
        if (walk.dir_end) continue;
        if (pending_stop()) {
            status = -1;
            break;
        }
        const char *name = sqfs_dentry_name(&walk.entry);
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            complain("%s is damaged: it holds an entry named \"%s\"", image->path, name);
            status = -1;
            break;
        }
        if (!wanted(walk.path, pattern)) continue;
        if (snprintf(path, sizeof path, "%s/%s", folder, walk.path) >= (int)sizeof path) {
            complain("a path in %s is too long", image->path);
            status = -1;
            break;
        }
        sqfs_inode inode;
        if (sqfs_inode_get(fs, &inode, sqfs_dentry_inode(&walk.entry)) != SQFS_OK) {
            complain("%s is damaged: %s cannot be read", image->path, walk.path);
            status = -1;
            break;
        }
        if ((pattern && make_parents(folder, walk.path) != 0) || unpack_entry(fs, &inode, path) != 0) {
            complain("cannot unpack %s: %s", walk.path, strerror(errno));
            status = -1;
        }
        ++*written;
    }
    if (status == 0 && error != SQFS_OK) {
        complain("%s is damaged: its directory cannot be read", image->path);
        status = -1;
    }
    sqfs_traverse_close(&walk);
    return status;
}

/* ---- running AppRun ---- */

struct run {
    sigset_t old_mask;
    int signals; /* signalfd for SIGCHLD and the forwarded signals */
    int fuse;    /* the FUSE session's descriptor, -1 without a mount */
    pid_t child; /* 0 while no AppRun runs (--appimage-mount) */
};

/* Blocks SIGCHLD and the stopping signals before anything is made that a
 * signal would leave behind; they are read from run->signals. */
static int block_signals(struct run *run) {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGCHLD);
    for (int i = 0; i < FORWARDED_COUNT; ++i) sigaddset(&mask, forwarded_numbers[i]);
    run->child = 0;
    run->fuse = -1;
    if (sigprocmask(SIG_BLOCK, &mask, &run->old_mask) != 0) return -1;
    run->signals = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    if (run->signals < 0) complain("cannot watch signals: %s", strerror(errno));
    return run->signals < 0 ? -1 : 0;
}

/* Starts folder/AppRun with the arguments, in the environment that AppImages
 * promise their programs. */
static int start_app_run(struct run *run, const struct image *image, const char *folder, const char *argv0,
                         int argc, char **argv) {
    char app_run[PATH_MAX];
    snprintf(app_run, sizeof app_run, "%s/AppRun", folder);
    char owd[PATH_MAX];
    if (!getcwd(owd, sizeof owd)) owd[0] = '\0';
    run->child = fork();
    if (run->child < 0) {
        complain("cannot start AppRun: %s", strerror(errno));
        return -1;
    }
    if (run->child > 0) return 0;

    /* Executing AppRun asks the mount; holding the FUSE descriptor
     * meanwhile would keep the connection alive if the runtime died, and
     * this child would wait for an answer for ever. */
    if (run->fuse >= 0) close(run->fuse);
    close(run->signals);
    sigprocmask(SIG_SETMASK, &run->old_mask, NULL);
    setenv("APPIMAGE", image->path, 1);
    setenv("APPDIR", folder, 1);
    setenv("ARGV0", argv0, 1);
    setenv("OWD", owd, 1);
    char **arguments = calloc((size_t)argc + 2, sizeof *arguments);
    if (!arguments) _exit(RUNTIME_FAILURE);
    arguments[0] = app_run;
    for (int i = 0; i < argc; ++i) arguments[i + 1] = argv[i];
    execv(app_run, arguments);
    complain("cannot run %s: %s", app_run, strerror(errno));
    _exit(RUNTIME_FAILURE);
}

/* Whether a signal is AppRun's to get from the runtime: not when the
 * terminal (or the kernel) sent it to the whole process group and AppRun is
 * still in ours, since it has it already (Ctrl+C). */
static bool forward_to_app_run(const struct signalfd_siginfo *info, pid_t child) {
    if (info->ssi_signo == SIGCHLD) return false;
    return info->ssi_code != SI_KERNEL || getpgid(child) != getpgrp();
}

/* Reads pending signals and forwards them to AppRun; returns 1 with the exit
 * status once AppRun has ended or, without AppRun, once a stopping signal
 * came. */
static int handle_signals(struct run *run, int *status) {
    struct signalfd_siginfo info;
    while (read(run->signals, &info, sizeof info) == (ssize_t)sizeof info) {
        if (run->child == 0 && info.ssi_signo != SIGCHLD) {
            *status = 0;
            return 1;
        }
        if (run->child > 0 && forward_to_app_run(&info, run->child)) kill(run->child, (int)info.ssi_signo);
    }
    int raw = 0;
    if (run->child == 0 || waitpid(run->child, &raw, WNOHANG) != run->child) return 0;
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return 1;
}

static void pause_briefly(void) {
    struct timespec pause = {.tv_sec = 0, .tv_nsec = 20 * 1000 * 1000};
    nanosleep(&pause, NULL);
}

/* Serves the mounted image (session may be NULL: then only waits) until
 * AppRun ends or, without AppRun, until a stopping signal or an unmount from
 * outside. A failing poll or read is tried again after a pause: giving up
 * would unmount or remove the tree under the running program. */
static int serve_until_done(struct run *run, struct fuse_session *session) {
    struct fuse_buf buffer = {.mem = NULL};
    int status = RUNTIME_FAILURE;
    struct pollfd watched[2] = {{.fd = run->signals, .events = POLLIN},
                                {.fd = session ? fuse_session_fd(session) : -1, .events = POLLIN}};
    for (;;) {
        if (handle_signals(run, &status)) break;
        if (poll(watched, session ? 2 : 1, -1) < 0) {
            if (errno != EINTR) pause_briefly();
            continue;
        }
        if (!session || !(watched[1].revents & (POLLIN | POLLERR | POLLHUP))) continue;
        int received = fuse_session_receive_buf(session, &buffer);
        if (received > 0) {
            fuse_session_process_buf(session, &buffer);
        } else if (received == -ENODEV || received == 0) {
            session = NULL; /* unmounted from outside */
            if (run->child == 0) {
                status = 0;
                break;
            }
        } else if (received != -EINTR && received != -EAGAIN) {
            pause_briefly();
        }
    }
    free(buffer.mem);
    return status;
}

/* Starts the sweep in a process that nobody waits for (its parent ends at
 * once), once AppRun runs: a stopped FUSE server or a huge leftover then
 * delays no start. It holds none of this run's descriptors, so it keeps no
 * mount, lock or pipe of this run alive, and it ends after SWEEP_SECONDS. */
static void sweep_in_background(const struct run *run) {
    pid_t child = fork();
    if (child == 0) {
        if (fork() == 0) {
            int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
            for (int fd = 0; fd < 3 && nothing >= 0; ++fd) dup2(nothing, fd);
            close_range(3, ~0U, 0);
            sigprocmask(SIG_SETMASK, &run->old_mask, NULL);
            signal(SIGALRM, SIG_DFL);
            setpriority(PRIO_PROCESS, 0, 10);
            alarm(SWEEP_SECONDS);
            sweep_stale_run_folders();
        }
        _exit(0);
    }
    while (child > 0 && waitpid(child, NULL, 0) < 0 && errno == EINTR) {
    }
}

/* ---- the ways to run ---- */

static char fuse_failure[512];

static void keep_fuse_message(enum fuse_log_level level, const char *format, va_list arguments) {
    if (level <= FUSE_LOG_ERR) {
        vsnprintf(fuse_failure, sizeof fuse_failure, format, arguments);
        fuse_failure[strcspn(fuse_failure, "\n")] = '\0';
    }
}

/* The exit status for a run that a stopping signal ended before AppRun
 * started, else failure. */
static int stopped_or(int failure) {
    int signal_number = pending_stop();
    return signal_number ? 128 + signal_number : failure;
}

static int extract_only(const struct image *image, const char *pattern) {
    sqfs fs;
    if (open_file_system(image, &fs) != 0) return RUNTIME_FAILURE;
    char folder[PATH_MAX];
    if (!getcwd(folder, sizeof folder - sizeof "/squashfs-root")) {
        complain("cannot find the current folder: %s", strerror(errno));
        sqfs_destroy(&fs);
        return RUNTIME_FAILURE;
    }
    strcat(folder, strcmp(folder, "/") == 0 ? "squashfs-root" : "/squashfs-root");
    size_t written = 0;
    int status = unpack(image, &fs, folder, pattern, &written);
    sqfs_destroy(&fs);
    if (status != 0) return RUNTIME_FAILURE;
    if (written == 0) {
        rmdir(folder);
        complain("nothing in %s matches %s", image->path, quote(pattern).text);
        return RUNTIME_FAILURE;
    }
    printf("%s\n", folder);
    return 0;
}

static int extract_and_run(const struct image *image, const char *argv0, int argc, char **argv) {
    struct run run;
    if (block_signals(&run) != 0) return RUNTIME_FAILURE;
    sqfs fs;
    if (open_file_system(image, &fs) != 0) return RUNTIME_FAILURE;
    char folder[PATH_MAX];
    int lock = -1;
    if (make_run_folder(image, folder, sizeof folder, &lock) != 0) {
        sqfs_destroy(&fs);
        return stopped_or(RUNTIME_FAILURE);
    }
    size_t written = 0;
    int status = unpack(image, &fs, folder, NULL, &written) == 0 ? 0 : RUNTIME_FAILURE;
    sqfs_destroy(&fs);
    if (status == 0 && pending_stop() == 0 && start_app_run(&run, image, folder, argv0, argc, argv) == 0) {
        sweep_in_background(&run);
        status = serve_until_done(&run, NULL);
    } else
        status = stopped_or(RUNTIME_FAILURE);
    remove_tree(folder);
    close(lock);
    return status;
}

static const struct fuse_lowlevel_ops operations = {
    .getattr = sqfs_ll_op_getattr, .lookup = sqfs_ll_op_lookup, .forget = sqfs_ll_op_forget,
    .open = sqfs_ll_op_open, .read = sqfs_ll_op_read, .release = sqfs_ll_op_release,
    .opendir = sqfs_ll_op_opendir, .readdir = sqfs_ll_op_readdir, .releasedir = sqfs_ll_op_releasedir,
    .readlink = sqfs_ll_op_readlink, .listxattr = sqfs_ll_op_listxattr, .getxattr = sqfs_ll_op_getxattr,
    .create = sqfs_ll_op_create, .statfs = stfs_ll_op_statfs,
};

/* The image mounted on folder, served from the image's own descriptor. */
static struct fuse_session *mount_image(const struct image *image, sqfs_ll *ll, const char *argv0,
                                        const char *folder) {
    if (sqfs_init(&ll->fs, image->fd, (size_t)image->offset) != SQFS_OK || sqfs_ll_init(ll) != SQFS_OK) {
        complain("%s is damaged: its SquashFS image cannot be read", image->path);
        return NULL;
    }
    char options[] = "ro,nodev,nosuid,subtype=appimage";
    char *fuse_argv[] = {(char *)argv0, "-o", options, NULL};
    struct fuse_args fuse_arguments = FUSE_ARGS_INIT(3, fuse_argv);
    fuse_set_log_func(keep_fuse_message);
    struct fuse_session *session = fuse_session_new(&fuse_arguments, &operations, sizeof operations, ll);
    if (!session || fuse_session_mount(session, folder) != 0) {
        complain("cannot mount %s with FUSE (%s). To run it without FUSE, start it with "
                 "--appimage-extract-and-run or set APPIMAGE_EXTRACT_AND_RUN=1.",
                 image->path, fuse_failure[0] ? fuse_failure : "FUSE is not available");
        if (session) fuse_session_destroy(session);
        sqfs_ll_destroy(ll);
        return NULL;
    }
    fcntl(fuse_session_fd(session), F_SETFD, FD_CLOEXEC);
    return session;
}

/* Mounts the image and runs AppRun from it; without arguments to pass
 * (argc < 0) only prints the mount point and serves until stopped. */
static int mount_and_run(const struct image *image, const char *argv0, int argc, char **argv) {
    struct run run;
    if (block_signals(&run) != 0) return RUNTIME_FAILURE;
    sqfs fs;
    if (open_file_system(image, &fs) != 0) return RUNTIME_FAILURE;
    sqfs_destroy(&fs);
    char folder[PATH_MAX];
    int lock = -1;
    if (make_run_folder(image, folder, sizeof folder, &lock) != 0) return stopped_or(RUNTIME_FAILURE);
    static sqfs_ll ll;
    struct fuse_session *session = mount_image(image, &ll, argv0, folder);
    int status = stopped_or(RUNTIME_FAILURE);
    if (session && pending_stop() == 0) {
        run.fuse = fuse_session_fd(session);
        bool started = argc < 0 ? printf("%s\n", folder) > 0 && fflush(stdout) == 0
                                : start_app_run(&run, image, folder, argv0, argc, argv) == 0;
        if (started) sweep_in_background(&run);
        status = started ? serve_until_done(&run, session) : stopped_or(RUNTIME_FAILURE);
    }
    if (session) {
        fuse_session_unmount(session);
        fuse_session_destroy(session);
        sqfs_ll_destroy(&ll);
    }
    rmdir(folder);
    close(lock);
    return status;
}

/* ---- the runtime's own options ---- */

static bool is_runtime_option(const char *argument) {
    return strncmp(argument, "--appimage-", strlen("--appimage-")) == 0;
}

/* Runs option (argv[1]) with what follows it; unknown options and stray
 * arguments are refused with one line. */
static int run_option(const struct image *image, int argc, char **argv) {
    const char *option = argv[1];
    int extra = argc - 2;
    if (strcmp(option, "--appimage-extract-and-run") == 0)
        return extract_and_run(image, argv[0], extra, argv + 2);
    if (strcmp(option, "--appimage-extract") == 0 && extra <= 1)
        return extract_only(image, extra == 1 && argv[2][0] ? argv[2] : NULL);
    if (extra > 0) {
        complain("%s takes %s", quote(option).text,
                 strcmp(option, "--appimage-extract") == 0 ? "at most one pattern" : "no arguments");
        return USAGE_FAILURE;
    }
    if (strcmp(option, "--appimage-offset") == 0) return printf("%lld\n", (long long)image->offset) > 0 ? 0 : 1;
    if (strcmp(option, "--appimage-mount") == 0) return mount_and_run(image, argv[0], -1, NULL);
    complain("unknown option %s (--appimage-help lists the runtime's options)", quote(option).text);
    return USAGE_FAILURE;
}

int main(int argc, char **argv) {
    const char *first = argc > 1 ? argv[1] : "";
    if (strcmp(first, "--appimage-help") == 0 && argc == 2) return fputs(usage, stdout) < 0;
    if (strcmp(first, "--appimage-version") == 0 && argc == 2)
        return printf("AppImage runtime of Quarnel Mail %s\n", QUARNEL_RUNTIME_VERSION) < 0;
    struct image image;
    if (open_image(&image) != 0) return RUNTIME_FAILURE;
    char *argv0 = argc > 0 ? argv[0] : image.path;
    if (is_runtime_option(first)) {
        argv[0] = argv0;
        return run_option(&image, argc, argv);
    }
    const char *fallback = getenv("APPIMAGE_EXTRACT_AND_RUN");
    if (fallback && strcmp(fallback, "1") == 0) return extract_and_run(&image, argv0, argc - 1, argv + 1);
    return mount_and_run(&image, argv0, argc > 0 ? argc - 1 : 0, argv + 1);
}
