// The router's friendly name, taken from its root description text (no network here).
#pragma once

#include <cstddef>
#include <cstdint>

// Capacity of a friendly name: at most 127 characters and the terminator.
constexpr size_t kFriendlyNameCapacity = 128;

// Character-data handler of the description walk. element_name (name_length characters, namespace
// prefix already removed) is the element whose text (length characters, not terminated) this is.
// The first friendlyName text is copied into friendly_name (kFriendlyNameCapacity, cut to 127
// characters, terminated) while *friendly_name_set is 0, which then becomes 1. Other elements are
// ignored.
void igd_character_data(const char* element_name, size_t name_length, const char* text,
                        size_t length, char* friendly_name, int32_t* friendly_name_set);

// Walks a root description (length bytes, need not be terminated; never read past them) and hands
// every element text to igd_character_data. An element's text is delivered only when at least one
// character stands between its start tag and its end tag, as written: white space kept, entity
// references not decoded. So friendly_name ends up with the first non-empty friendlyName of the
// document, any namespace prefix ignored. friendly_name is emptied and *friendly_name_set zeroed
// first; returns *friendly_name_set (1 when a name was taken, else 0).
int32_t capture_friendly_name(const char* description, size_t length, char* friendly_name,
                              int32_t* friendly_name_set);
