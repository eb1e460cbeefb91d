set(UPF_TEST_PROGRAM uprightify_stub)
