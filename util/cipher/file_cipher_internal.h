// For the file cipher's own tests as well as its code: the block in which File_Encrypt and
// File_Decrypt read and write the files, so that a test can put a file's end at a block's edge.
#pragma once

#include <stddef.h>

namespace tw {
namespace internal {

// A whole number of the transform's 1,000-byte passes, and of 4 KiB (the C streams' own buffer
// and the page), so that the streams hand every full block straight to the disk.
const size_t kFileCipherBlockBytes = 1024 * 1000;

}  // namespace internal
}  // namespace tw
