// How many entries a listing's page asks for.
#ifndef KVDBX_OPS_PAGE_H
#define KVDBX_OPS_PAGE_H

// The most entries a listing request may ask for (the service refuses a larger limit), and what
// the pages of a listing started by the library itself ask for.
inline constexpr int kListingPageLimit = 2000;

#endif  // KVDBX_OPS_PAGE_H
