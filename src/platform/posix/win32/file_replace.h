// What the Linux wing's WAVE writer needs of the save's file replace: the file that
// TempPathBeside made, by its descriptor, so that it is never opened again by its name.
#pragma once

namespace tavi::platform {

// A descriptor of its own (the caller closes it) for the file that TempPathBeside made at
// exactly `path`, empty, for writing; -1 when `path` is no such file. A target written in place
// is emptied first, as an open with O_TRUNC would.
int TakeCreatedFile(const char* path);

}  // namespace tavi::platform
