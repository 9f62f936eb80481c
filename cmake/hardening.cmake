# The hardening that Debian and Fedora build their packages with, for the
# program and every library of this project in every build type: stack
# protector, stack clash protection, control-flow protection, position
# independent executables, and a read-only GOT bound at start
# (relro + BIND_NOW).
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection)
add_link_options(LINKER:-z,relro LINKER:-z,now)

# _FORTIFY_SOURCE needs optimisation (the checks rely on what the optimiser
# knows of object sizes), so Debug builds go without it; so do the sanitizer
# and fuzzing builds, whose run-time checks cover the same ground and would
# see the checked variants of the string functions in place of their own.
# -U first: some toolchains define it already (Ubuntu's, at level 2).
if(NOT QUARNEL_SANITIZE AND NOT QUARNEL_FUZZ)
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
endif()
