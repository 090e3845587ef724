// A stand-in for fopencookie that a test can make fail, for the tests of the
// code that counts or relays text through such streams.
#ifndef FNRENUM_TESTS_FAILING_STREAMS_H
#define FNRENUM_TESTS_FAILING_STREAMS_H

// While set, every fopencookie fails with ENOMEM, but for the first
// cookie_streams_spared calls after it was set; otherwise it is the library's.
extern bool cookie_streams_fail;
extern int cookie_streams_spared;

#endif
