// "tablerr.log": one scrambled entry per table that failed to load. An entry
// is the text XORed with a 26-byte key, followed by a five-byte terminator
// scrambled the same way; the key position starts at 0 for every entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr size_t kScrambleKeySize = 26;
constexpr size_t kScrambleTerminatorSize = 5;
// The longest text an entry holds; the entry buffer is 4096 bytes.
constexpr size_t kScrambleMaxText = 4090;

extern const uint8_t kScrambleKey[kScrambleKeySize];
extern const uint8_t kScrambleTerminator[kScrambleTerminatorSize];

// Builds the entry of text (up to its NUL or kScrambleMaxText bytes) into out.
std::vector<uint8_t> ScrambleLine(const char* text);

// Appends the entry of text to an open file in one write; false when the
// write fell short.
bool WriteScrambledLine(FILE* file, const char* text);

// Turns the bytes of a "tablerr.log" back into its texts, in order. false
// when the bytes end inside an entry or an entry's terminator is wrong; the
// texts before that point are delivered all the same.
bool ReadScrambledLog(const void* data, size_t size, std::vector<std::string>* lines);
