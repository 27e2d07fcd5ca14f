# The picture loader's suite and the probe it runs in child processes, for
# the cases that need a fresh process (the locale is read once per run) or a
# memory limit.
add_executable(loadprobe probes/loadprobe.cpp)
target_link_libraries(loadprobe PRIVATE helmo_core)

helmo_test(tst_picture)
target_compile_definitions(tst_picture PRIVATE LOADPROBE="$<TARGET_FILE:loadprobe>")
add_dependencies(tst_picture loadprobe)
# A loader that blocks (on a named pipe or a locked file) must fail the run
# instead of stalling it.
set_tests_properties(tst_picture PROPERTIES TIMEOUT 300)
