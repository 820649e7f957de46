// A look over the music file before the music library loads it.
//
// libmikmod 3.3's UniMod loader and player take the file's counts and numbers on trust: a
// song position naming a pattern that does not exist, an envelope loop past its last
// point, a note past the end of the note table, or an instrument list that outgrows the
// loader's own sample table make them read or write outside their memory, and a file that
// ends early leaks what the loader had taken. The file is walked here the way the loader
// reads it; one that would lead the library astray, or that ends before its own counts
// say, is turned down and takes the path of a file the loader cannot read.
#pragma once

#include <string>

// True when the named file is a UniMod module ("UN04", "UN05", "UN06" or "APUN") that
// the library can load and play within its own tables. Otherwise false, with the reason
// in *reason when one is asked for: the system's word when the file cannot be read,
// else what is wrong with it.
bool checkModule(const char* name, std::string* reason = nullptr);
