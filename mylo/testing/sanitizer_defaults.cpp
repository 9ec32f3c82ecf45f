// Sanitizer defaults linked into every test program of the sanitizer build,
// so the tests behave the same under ctest, make test and by hand.

extern "C" {

// Windowing, font and bus libraries keep a little memory until exit on purpose.
const char* __lsan_default_suppressions() {
  return "leak:libtk\n"
         "leak:libtcl\n"
         "leak:libfontconfig\n"
         "leak:libdbus\n"
         "leak:libQt5\n"
         "leak:libgtk\n"
         "leak:libglib\n"
         "leak:libgobject\n"
         "leak:libX11\n"
         "leak:libXext\n"
         "leak:swrast_dri\n";
}

const char* __asan_default_options() { return "detect_leaks=1"; }

const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
}
