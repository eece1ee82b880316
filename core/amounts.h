#pragma once
// How a typed amount of coins is read, in every amount field of the suite (the desk's money fields
// through merchant::to_coins, the farm window's share fields directly).
#include <QString>

#include <optional>

namespace core {

// The largest amount a typed field takes: far above any real amount, and safe to add up.
inline constexpr qint64 MAX_TYPED_COINS = 1'000'000'000'000'000LL;

// A typed amount in a display unit of 10^unit_exponent coins, as integer coins:
// - blanks around the text are dropped; empty text is 0;
// - a leading "+", "-" or "−" gives the sign; a trailing unit word ("M", "GB", "COIN", "COINS",
//   any letter case, a blank before it allowed) replaces the field's unit; any other letters make
//   the text unreadable;
// - ".", "," and blanks may stand between digits. When both "." and "," occur, the last of them is
//   the decimal mark and the other one groups thousands ("1.250,5" and "1,250.5" alike). A mark
//   that occurs more than once groups thousands ("2.500.000", "2,500,000"). Blanks always group.
// - A single mark is the decimal mark in units above a coin ("1,5" and "1.5" and "1.500" M are one
//   and a half M); in coins, where fractions are meaningless, a single mark followed by exactly
//   three digits groups thousands ("2.500" coins is 2500), any other single mark is a decimal mark.
// - Grouped digits must come in threes after a first group of one to three digits; anything else
//   is unreadable. A fraction finer than one coin is rounded half to even.
// No value for an unreadable text. An amount beyond the 64-bit range is the largest one of its
// sign, and `saturated` (when given) says so.
std::optional<qint64> read_typed_coins(const QString& text, int unit_exponent, bool* saturated = nullptr);

} // namespace core
