# The real program in the X server, used the way a person uses it.
if(COMMAND helmo_use_xsession)
    helmo_test(tst_e2e support/xsession.cpp)
    helmo_use_xsession(tst_e2e)
    target_compile_definitions(tst_e2e PRIVATE HELMO_PROGRAM="$<TARGET_FILE:helmo>")
    add_dependencies(tst_e2e helmo)
    set_tests_properties(tst_e2e PROPERTIES TIMEOUT 300)
endif()
