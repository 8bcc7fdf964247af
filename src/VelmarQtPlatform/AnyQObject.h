#pragma once
// Qt WebEngine's own objects (the page's input items among them) come from
// code built without RTTI, so the undefined-behaviour sanitizer's vptr check
// cannot tell their type and reports every member call made on one.
// Application-wide event filters are handed such objects with every key a
// page receives; they opt out of that one check, nothing else. Free of the
// widgets library, so Qt Core code can use it too.
#if defined(__GNUC__) || defined(__clang__)
#define VELMAR_ANY_QOBJECT __attribute__((no_sanitize("vptr")))
#else
#define VELMAR_ANY_QOBJECT
#endif
