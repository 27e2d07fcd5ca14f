# The Debian package, installed into a scratch root and started from its menu
# entry in the X server.
if(COMMAND helmo_use_xsession)
    helmo_test(tst_package support/xsession.cpp)
    helmo_use_xsession(tst_package)
    target_compile_definitions(tst_package PRIVATE HELMO_CPACK="${CMAKE_CPACK_COMMAND}")
    add_dependencies(tst_package helmo helmo_install_data)
    set_tests_properties(tst_package PROPERTIES TIMEOUT 600)
endif()
