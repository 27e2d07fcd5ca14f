# The application shell's exit statuses and error box, driven in an X server
# the way a person would, against a small probe program built on the shell.
find_package(X11 REQUIRED)

# Sends the window manager's close command to a window.
add_executable(wmclose tools/wmclose.c)
set_target_properties(wmclose PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
target_link_libraries(wmclose PRIVATE X11::X11)

# Lets a suite drive programs in the X server with the helpers of
# support/xsession.h; the suite lists support/xsession.cpp among its sources.
function(helmo_use_xsession target)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/support)
    target_compile_definitions(${target} PRIVATE HELMO_WMCLOSE="$<TARGET_FILE:wmclose>")
    add_dependencies(${target} wmclose)
endfunction()

add_executable(shellprobe probes/shellprobe.cpp)
target_link_libraries(shellprobe PRIVATE helmo_core)

helmo_test(tst_shell support/xsession.cpp)
helmo_use_xsession(tst_shell)
target_compile_definitions(tst_shell PRIVATE SHELLPROBE="$<TARGET_FILE:shellprobe>")
add_dependencies(tst_shell shellprobe)
set_tests_properties(tst_shell PROPERTIES TIMEOUT 300)
