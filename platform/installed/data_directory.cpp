// Linked into the installed program only: the show's files that the current directory does
// not have are read from the directory the package puts them in. The program run from its
// build links the platform's empty definition and reads only the current directory.
#include "platform/core/host.h"

const char* machine::installedDataDirectory() { return KTORV_INSTALLED_DATA_DIR; }
