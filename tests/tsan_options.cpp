// ThreadSanitizer's options for the test programs: the suppressions file, which names only
// third-party code built without the sanitizer, and a report for every race (not only the first).
extern "C" const char* __tsan_default_options() {
  return "suppressions=" TSAN_SUPPRESSIONS " halt_on_error=0 second_deadlock_stack=1";
}
