// The library's path form and the saving of JSON documents.
#ifndef CORVANE_LEARNIO_JSON_FILE_H
#define CORVANE_LEARNIO_JSON_FILE_H

#include <nlohmann/json.hpp>

#include <string>

namespace corvane {

// The library's path form: every '/' becomes two backslash characters;
// everything else, existing backslashes included, stays. Applying it twice
// gives the same text as applying it once.
std::string toBackslashPath(const char* path);

// The text of a saved document: dump at indent 4, non-ASCII as it is, strict
// UTF-8, then one line end.
std::string jsonFileText(const nlohmann::json& doc);

// Writes doc to path in text mode, truncating an existing file. A path that
// cannot be opened as given is retried converted from UTF-8 to gb2312. False,
// with a log line and a standard-output line, when the file cannot be opened
// or writing, flushing or closing it fails.
bool saveJsonFile(const char* path, const nlohmann::json& doc);

}  // namespace corvane

#endif  // CORVANE_LEARNIO_JSON_FILE_H
