// The optional texts of the public objects, for which null and empty are different things.
#pragma once

#include <optional>
#include <string>

#include "foundation/text.h"

namespace dazud {

/// A wide text or null, with a UTF-8 copy that is made when first asked for.
class NullableString {
public:
    NullableString() = default;
    NullableString(std::u16string text) : value_(std::move(text)) {}
    /// A null pointer gives the null string.
    NullableString(const char16_t* text) {
        if (text) value_ = text;
    }
    /// From UTF-8.
    NullableString(const std::string& text) : value_(fromUtf8(text)) {}
    NullableString(const char* text) {
        if (text) value_ = fromUtf8(text);
    }

    void assign(NullableString text) { *this = std::move(text); }
    void reset() {
        value_.reset();
        utf8_.reset();
    }

    bool isNull() const { return !value_; }
    bool isNullOrEmpty() const { return !value_ || value_->empty(); }

    /// The text, or null. The pointers that these three return stay valid until the string changes.
    const char16_t* wide() const { return value_ ? value_->c_str() : nullptr; }
    const char16_t* wideOrEmpty() const { return value_ ? value_->c_str() : u""; }
    const char* utf8() const {
        if (value_ && !utf8_) utf8_ = toUtf8(*value_);
        return utf8_ ? utf8_->c_str() : nullptr;
    }

private:
    std::optional<std::u16string> value_;
    mutable std::optional<std::string> utf8_;
};

}  // namespace dazud
