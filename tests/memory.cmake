# The memory policy and the pixel memory of large pictures; the loader under
# memory limits runs in the picture suite's probe.
helmo_test(tst_memory)
target_compile_definitions(tst_memory PRIVATE LOADPROBE="$<TARGET_FILE:loadprobe>")
add_dependencies(tst_memory loadprobe)
set_tests_properties(tst_memory PROPERTIES TIMEOUT 300)

# The real program in the X server when memory runs short: under an
# address-space limit, in a control group with a limit, and with a file larger
# than the machine's memory.
if(COMMAND helmo_use_xsession)
    helmo_test(tst_outofmemory support/xsession.cpp support/scanfile.cpp)
    helmo_use_xsession(tst_outofmemory)
    target_compile_definitions(tst_outofmemory PRIVATE HELMO_PROGRAM="$<TARGET_FILE:helmo>")
    add_dependencies(tst_outofmemory helmo)
    set_tests_properties(tst_outofmemory PROPERTIES TIMEOUT 300)
endif()
