# A handler's failure loses no memory: the real program in the X server, its
# scene handlers failing, under the leak checker.
if(COMMAND helmo_use_xsession)
    helmo_test(tst_handlerleaks support/xsession.cpp)
    helmo_use_xsession(tst_handlerleaks)
    target_compile_definitions(tst_handlerleaks PRIVATE HELMO_PROGRAM="$<TARGET_FILE:helmo>"
        HELMO_VALGRIND_SUPPRESSIONS="${CMAKE_CURRENT_SOURCE_DIR}/sanitizers/valgrind.supp")
    add_dependencies(tst_handlerleaks helmo)
    set_tests_properties(tst_handlerleaks PROPERTIES TIMEOUT 600)
endif()
