#pragma once

// Wiping secrets (passwords, passphrases) from memory before it is given back, in a way the
// compiler does not leave out.

#include <QByteArray>

#include <cstddef>

void CapiSecureWipe(void* data, std::size_t size);
// The array's bytes. Like any write, this detaches an array that shares its bytes first: the
// copies it shared them with keep theirs.
void CapiSecureWipe(QByteArray& bytes);
