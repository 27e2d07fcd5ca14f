# The memory policy and the pixel memory of large pictures.
helmo_test(tst_memory)
