// File cipher: RC4 over a whole file under a key that CryptoAPI derives from a pass phrase
// (MD5 of its bytes, 128 bits). The output has exactly the input's length, no header, no
// check: decrypting with another pass phrase gives other bytes and still succeeds.
#pragma once

// Encrypts the file inputPath into outputPath (created or emptied) with the key container
// containerName (created when missing) of the default PROV_RSA_FULL provider. 1 when the whole
// input was read, transformed and written and the output closed; 0 otherwise. A missing input
// creates no output; an output that names the input file (or a disk file of which that cannot
// be told) is refused with 0 and neither file touched; a device output such as NUL is written.
int File_Encrypt(const char* containerName, const char* passPhrase, const char* inputPath,
                 const char* outputPath);

// The same with CryptDecrypt; RC4 makes it give the same bytes as File_Encrypt.
int File_Decrypt(const char* containerName, const char* passPhrase, const char* inputPath,
                 const char* outputPath);
