# The real program on other desktops: with and without a window manager, raised font
# resolutions, Wayland sessions, no display, small and large screens.
if(COMMAND helmo_use_xsession)
    helmo_test(tst_desktops support/xsession.cpp support/xserver.cpp)
    helmo_use_xsession(tst_desktops)
    target_link_libraries(tst_desktops PRIVATE X11::X11)
    target_compile_definitions(tst_desktops PRIVATE HELMO_PROGRAM="$<TARGET_FILE:helmo>")
    add_dependencies(tst_desktops helmo)
    set_tests_properties(tst_desktops PROPERTIES TIMEOUT 300)
endif()
