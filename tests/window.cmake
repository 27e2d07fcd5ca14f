# In-process suites: each makes the application object itself, as the
# program does, and then runs its test functions.
helmo_test(tst_application)
helmo_test(tst_mainwindow)
helmo_test(tst_scenes)
