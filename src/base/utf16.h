// UTF-16 text as the Windows sources pass it to and from the system, as
// plain string code. The program's own text is WTF-8: UTF-8 in which an
// unpaired surrogate keeps its three-byte form.
#ifndef QS_BASE_UTF16_H_
#define QS_BASE_UTF16_H_

#include <string>
#include <string_view>

namespace qs {

// UTF-16 as UTF-8. An unpaired surrogate keeps its three-byte form (WTF-8),
// so the text still names the same file and a writer that demands valid
// UTF-8 rejects it.
[[nodiscard]] std::string wtf8_from_utf16(std::u16string_view text);

// The reverse: UTF-8 (surrogates in their three-byte form included) as
// UTF-16; each ill-formed byte sequence becomes one U+FFFD per maximal
// subpart.
[[nodiscard]] std::u16string utf16_from_wtf8(std::string_view text);

}  // namespace qs

#endif  // QS_BASE_UTF16_H_
