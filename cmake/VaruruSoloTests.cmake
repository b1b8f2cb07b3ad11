# Test cases that need a process of their own (varuru_discover_tests): "Suite.Case", or
# "Suite.*" for every case of a suite. One list per test program, varuru_solo_<program>.
