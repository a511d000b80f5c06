#pragma once

// The version of the cryptographic library the certificate service runs on (the one loaded
// now, not the one the program was built with).

struct TZelCapiServiceVersion {
    int Major = 0;
    int Minor = 0;
    int Patch = 0;
};

TZelCapiServiceVersion ZelCapiServiceVersion();
// The oldest version the certificate service works with.
TZelCapiServiceVersion ZelCapiMinimumServiceVersion();
