// Test support: whether the suite runs under AddressSanitizer or
// ThreadSanitizer, whose shadow memory and quarantine lie beside the
// program's own (memory ceilings and address-space limits mean nothing
// there, and runs are many times slower).
#ifndef KAVELIN_TESTS_SANITIZERS_H
#define KAVELIN_TESTS_SANITIZERS_H

namespace fixture {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

}  // namespace fixture

#endif
