#pragma once

// SHA-256 of data given in pieces, on the cryptography library's code (which uses the
// processor's SHA instructions where it has them): for digests of large files read in blocks.

#include <QByteArray>

#include <memory>

class TCapiSha256 {
public:
    TCapiSha256();
    ~TCapiSha256();
    TCapiSha256(const TCapiSha256&) = delete;
    TCapiSha256& operator=(const TCapiSha256&) = delete;

    void Add(const char* data, qsizetype size);
    void Add(const QByteArray& data) { Add(data.constData(), data.size()); }
    // The 32 bytes of the digest of everything added; the digest cannot be added to afterwards.
    QByteArray Result();

private:
    struct TState;
    std::unique_ptr<TState> F;
};
