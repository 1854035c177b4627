# Labels for tests that are discovered from the built programs: "slow"
# ones make and extract images of several GiB. scripts/test.sh runs them
# with the rest; `ctest -LE slow` leaves them out of a quick run.
set_tests_properties(IsoPeers.AFileOfMoreThanFourGiB PROPERTIES LABELS slow)
