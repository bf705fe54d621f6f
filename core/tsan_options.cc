// Stop at the first report so that ctest marks the case failed.
extern "C" const char* __tsan_default_options() { return "halt_on_error=1:second_deadlock_stack=1"; }
