# Debian's hardening flags for the product's builds (what `dpkg-buildflags` gives with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all, plus the stack-clash and control-flow protection that
# newer dpkg releases add on amd64), set here so that every build of the application gets them
# without dpkg-dev: stack protector, fortified libc calls, format-string errors, a
# position-independent executable with read-only relocations bound at start-up.
# Sanitizer and fuzzing builds keep their own instrumentation instead.
#
# Also what makes two builds of one source tree give the same bytes whatever their folders:
# paths of the source and build folders are mapped to "." in debug information and __FILE__,
# moc's output includes its header through the include path rather than a path relative to the
# build folder, and a use of __DATE__ or __TIME__ is reported.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# _FORTIFY_SOURCE needs the optimiser; a Debug build of the product has none, so it goes without.
add_compile_options(
  -fstack-protector-strong
  -Wformat -Werror=format-security
  -Wdate-time
  $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
  -ffile-prefix-map=${PROJECT_BINARY_DIR}=.
)
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "quillmere_has${flag}" result)
  check_cxx_compiler_flag(${flag} ${result})
  if(${result})
    add_compile_options(${flag})
  endif()
endforeach()
add_link_options(LINKER:-z,relro LINKER:-z,now)
set(CMAKE_AUTOMOC_PATH_PREFIX ON)
