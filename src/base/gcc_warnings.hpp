// Silences one warning of GCC over a region of code, for the false positives its optimiser reports
// on standard-library code once it is inlined into ours (g++ 12: -Wrestrict on a string built from
// a literal and a temporary string, GCC bugs 105329 and 105651; -Wmaybe-uninitialized on the move
// of a std::variant). The region is kept to the statements that raise it, so that the warning
// still guards the rest. Clang has no -Wrestrict and would report an unknown warning group, so it
// sees nothing of this:
//
//     ORV_GCC_IGNORE_BEGIN("-Wrestrict")
//     std::string quoted(const Name& n) { return "`" + n.to_string() + "`"; }
//     ORV_GCC_IGNORE_END
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define ORV_GCC_PRAGMA(text) _Pragma(#text)
#define ORV_GCC_IGNORE_BEGIN(warning) ORV_GCC_PRAGMA(GCC diagnostic push) ORV_GCC_PRAGMA(GCC diagnostic ignored warning)
#define ORV_GCC_IGNORE_END ORV_GCC_PRAGMA(GCC diagnostic pop)
#else
#define ORV_GCC_IGNORE_BEGIN(warning)
#define ORV_GCC_IGNORE_END
#endif
