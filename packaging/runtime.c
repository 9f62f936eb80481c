/* The start of every AppImage: the SquashFS image appended to this executable
 * holds an AppDir. The runtime mounts it read-only with FUSE under
 * $TMPDIR/.mount_<name>XXXXXX (or unpacks it into such a folder when asked
 * to), runs its AppRun with every argument, passes the exit status through,
 * and unmounts (or removes the folder) once AppRun has ended.
 *
 *   file.AppImage [ARGUMENT...]            mount and run
 *   file.AppImage --appimage-extract       unpack into ./squashfs-root
 *   file.AppImage --appimage-extract-and-run [ARGUMENT...]
 *                                          unpack, run, remove (no FUSE);
 *                                          also when APPIMAGE_EXTRACT_AND_RUN=1
 *
 * Linked statically, so that it needs nothing from the machine but the
 * kernel's FUSE (and fusermount3 when not run by root). */
#define _GNU_SOURCE
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* Its config.h sets a narrower _POSIX_C_SOURCE; the system headers are in. */
#undef _POSIX_C_SOURCE
#include "ll.h"
#include "squashfuse.h"
#include "base/temp_folder.h"

enum { RUNTIME_FAILURE = 127 };

static const int forwarded_numbers[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2};
enum { FORWARDED_COUNT = sizeof forwarded_numbers / sizeof forwarded_numbers[0] };

static void complain(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    fputs("AppImage: ", stderr);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    va_end(arguments);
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

/* Opens this executable and checks that a whole SquashFS image follows its
 * ELF part; says what is wrong otherwise. */
static int open_image(struct image *image) {
    ssize_t length = readlink("/proc/self/exe", image->path, sizeof image->path - 1);
    if (length < 0) {
        complain("cannot find its own file: %s", strerror(errno));
        return -1;
    }
    image->path[length] = '\0';
    image->fd = open(image->path, O_RDONLY | O_CLOEXEC);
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

/* The temporary folder without trailing slashes. */
static void temp_directory(char *out, size_t size) {
    snprintf(out, size, "%s", quarnel_temp_folder());
    size_t length = strlen(out);
    while (length > 1 && out[length - 1] == '/') out[--length] = '\0';
}

/* $TMPDIR/.mount_<up to 8 letters of the file name>XXXXXX, made with 0700. */
static int make_run_folder(const struct image *image, char *out, size_t size) {
    char temp[PATH_MAX];
    temp_directory(temp, sizeof temp);
    const char *base = strrchr(image->path, '/');
    base = base ? base + 1 : image->path;
    char name[9];
    size_t used = 0;
    for (const char *c = base; *c && *c != '.' && used < sizeof name - 1; ++c)
        if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '_')
            name[used++] = *c;
    name[used] = '\0';
    if (snprintf(out, size, "%s/" QUARNEL_RUN_FOLDER_PREFIX "%sXXXXXX", temp, name) >= (int)size || !mkdtemp(out)) {
        complain("cannot make a folder in %s: %s", temp, strerror(errno));
        return -1;
    }
    return 0;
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

/* Unpacks the whole image into folder (made when missing). Names "." and
 * ".." are refused, and no path is followed through a symbolic link. */
static int unpack(const struct image *image, sqfs *fs, const char *folder) {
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
        const char *name = sqfs_dentry_name(&walk.entry);
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            complain("%s is damaged: it holds an entry named \"%s\"", image->path, name);
            status = -1;
            break;
        }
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
        mode_t mode = inode.base.mode & 07777;
        int made = 0;
        switch (inode.base.inode_type) {
        case SQUASHFS_DIR_TYPE:
        case SQUASHFS_LDIR_TYPE: made = make_directory(path, mode); break;
        case SQUASHFS_REG_TYPE:
        case SQUASHFS_LREG_TYPE: made = write_regular(fs, &inode, path, mode); break;
        case SQUASHFS_SYMLINK_TYPE:
        case SQUASHFS_LSYMLINK_TYPE: made = write_symlink(fs, &inode, path); break;
        default: break; /* devices, pipes and sockets have no place in an AppDir */
        }
        if (made != 0) {
            complain("cannot unpack %s: %s", walk.path, strerror(errno));
            status = -1;
        }
    }
    if (status == 0 && error != SQFS_OK) {
        complain("%s is damaged: its directory cannot be read", image->path);
        status = -1;
    }
    sqfs_traverse_close(&walk);
    return status;
}

static int remove_entry(const char *path, const struct stat *info, int kind, struct FTW *walk) {
    (void)info;
    (void)walk;
    return kind == FTW_DP ? rmdir(path) : unlink(path);
}

static void remove_tree(const char *folder) {
    nftw(folder, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

/* ---- running AppRun ---- */

struct run {
    sigset_t old_mask;
    int signals; /* signalfd for SIGCHLD and the forwarded signals */
    pid_t child;
};

static int block_signals(struct run *run) {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGCHLD);
    for (int i = 0; i < FORWARDED_COUNT; ++i) sigaddset(&mask, forwarded_numbers[i]);
    if (sigprocmask(SIG_BLOCK, &mask, &run->old_mask) != 0) return -1;
    run->signals = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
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

/* Reads pending signals: forwards the stopping ones to AppRun; returns 1
 * with the exit status once AppRun has ended. */
static int handle_signals(struct run *run, int *status) {
    struct signalfd_siginfo info;
    while (read(run->signals, &info, sizeof info) == (ssize_t)sizeof info) {
        if (info.ssi_signo != SIGCHLD) kill(run->child, (int)info.ssi_signo);
    }
    int raw = 0;
    if (waitpid(run->child, &raw, WNOHANG) != run->child) return 0;
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return 1;
}

/* Serves the mounted image until AppRun ends (session may be NULL: then
 * only waits). */
static int serve_until_done(struct run *run, struct fuse_session *session) {
    struct fuse_buf buffer = {.mem = NULL};
    int status = RUNTIME_FAILURE;
    struct pollfd watched[2] = {{.fd = run->signals, .events = POLLIN},
                                {.fd = session ? fuse_session_fd(session) : -1, .events = POLLIN}};
    for (;;) {
        if (handle_signals(run, &status)) break;
        if (poll(watched, session ? 2 : 1, -1) < 0 && errno != EINTR) break;
        if (session && (watched[1].revents & POLLIN)) {
            int received = fuse_session_receive_buf(session, &buffer);
            if (received > 0) fuse_session_process_buf(session, &buffer);
            else if (received != -EINTR && received != -EAGAIN) session = NULL; /* unmounted from outside */
        }
    }
    free(buffer.mem);
    return status;
}

/* ---- the three ways to run ---- */

static char fuse_failure[512];

static void keep_fuse_message(enum fuse_log_level level, const char *format, va_list arguments) {
    if (level <= FUSE_LOG_ERR) {
        vsnprintf(fuse_failure, sizeof fuse_failure, format, arguments);
        fuse_failure[strcspn(fuse_failure, "\n")] = '\0';
    }
}

static int extract_only(const struct image *image) {
    sqfs fs;
    if (open_file_system(image, &fs) != 0) return RUNTIME_FAILURE;
    int status = unpack(image, &fs, "squashfs-root");
    sqfs_destroy(&fs);
    return status == 0 ? 0 : RUNTIME_FAILURE;
}

static int extract_and_run(const struct image *image, const char *argv0, int argc, char **argv) {
    sqfs fs;
    if (open_file_system(image, &fs) != 0) return RUNTIME_FAILURE;
    char folder[PATH_MAX];
    if (make_run_folder(image, folder, sizeof folder) != 0) {
        sqfs_destroy(&fs);
        return RUNTIME_FAILURE;
    }
    struct run run;
    int status = RUNTIME_FAILURE;
    if (unpack(image, &fs, folder) == 0 && block_signals(&run) == 0 &&
        start_app_run(&run, image, folder, argv0, argc, argv) == 0)
        status = serve_until_done(&run, NULL);
    sqfs_destroy(&fs);
    remove_tree(folder);
    return status;
}

static int mount_and_run(const struct image *image, const char *argv0, int argc, char **argv) {
    sqfs fs;
    if (open_file_system(image, &fs) != 0) return RUNTIME_FAILURE;
    sqfs_destroy(&fs);
    sqfs_ll *ll = sqfs_ll_open(image->path, (size_t)image->offset);
    if (!ll) {
        complain("%s is damaged: its SquashFS image cannot be read", image->path);
        return RUNTIME_FAILURE;
    }
    fcntl(ll->fs.fd, F_SETFD, FD_CLOEXEC);
    char folder[PATH_MAX];
    if (make_run_folder(image, folder, sizeof folder) != 0) return RUNTIME_FAILURE;

    struct fuse_lowlevel_ops operations = {
        .getattr = sqfs_ll_op_getattr, .lookup = sqfs_ll_op_lookup, .forget = sqfs_ll_op_forget,
        .open = sqfs_ll_op_open, .read = sqfs_ll_op_read, .release = sqfs_ll_op_release,
        .opendir = sqfs_ll_op_opendir, .readdir = sqfs_ll_op_readdir, .releasedir = sqfs_ll_op_releasedir,
        .readlink = sqfs_ll_op_readlink, .listxattr = sqfs_ll_op_listxattr, .getxattr = sqfs_ll_op_getxattr,
        .create = sqfs_ll_op_create, .statfs = stfs_ll_op_statfs,
    };
    char options[PATH_MAX + 64];
    snprintf(options, sizeof options, "ro,nodev,nosuid,subtype=appimage");
    char *fuse_argv[] = {(char *)argv0, "-o", options, NULL};
    struct fuse_args fuse_arguments = FUSE_ARGS_INIT(3, fuse_argv);
    fuse_set_log_func(keep_fuse_message);
    struct fuse_session *session = fuse_session_new(&fuse_arguments, &operations, sizeof operations, ll);
    if (!session || fuse_session_mount(session, folder) != 0) {
        complain("cannot mount %s with FUSE (%s). To run it without FUSE, start it with "
                 "--appimage-extract-and-run or set APPIMAGE_EXTRACT_AND_RUN=1.",
                 image->path, fuse_failure[0] ? fuse_failure : "FUSE is not available");
        if (session) fuse_session_destroy(session);
        rmdir(folder);
        return RUNTIME_FAILURE;
    }
    fcntl(fuse_session_fd(session), F_SETFD, FD_CLOEXEC);
    struct run run;
    int status = RUNTIME_FAILURE;
    if (block_signals(&run) == 0 && start_app_run(&run, image, folder, argv0, argc, argv) == 0)
        status = serve_until_done(&run, session);
    fuse_session_unmount(session);
    fuse_session_destroy(session);
    rmdir(folder);
    sqfs_ll_destroy(ll);
    return status;
}

int main(int argc, char **argv) {
    struct image image;
    if (open_image(&image) != 0) return RUNTIME_FAILURE;
    const char *argv0 = argc > 0 ? argv[0] : image.path;
    const char *first = argc > 1 ? argv[1] : "";
    if (strcmp(first, "--appimage-extract") == 0) return extract_only(&image);
    if (strcmp(first, "--appimage-extract-and-run") == 0)
        return extract_and_run(&image, argv0, argc - 2, argv + 2);
    const char *fallback = getenv("APPIMAGE_EXTRACT_AND_RUN");
    if (fallback && strcmp(fallback, "1") == 0) return extract_and_run(&image, argv0, argc - 1, argv + 1);
    return mount_and_run(&image, argv0, argc > 0 ? argc - 1 : 0, argv + 1);
}
