// What the program makes sure of before anything else, whatever state its
// parent left it in.
#ifndef FNRENUM_SANE_PROCESS_H
#define FNRENUM_SANE_PROCESS_H

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null (0 for
// writing, 1 and 2 for reading, so that using one still fails as a closed one
// would), so that no file the program opens takes their numbers; and puts
// SIGCHLD back to its default, so that the program can wait for its children.
// Returns false when a descriptor could not be opened.
bool make_process_sane();

#endif
