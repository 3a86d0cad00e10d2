// The library's path form and the saving of JSON documents.
#ifndef CORVANE_LEARNIO_JSON_FILE_H
#define CORVANE_LEARNIO_JSON_FILE_H

#include "platform/file_system.h"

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

// Writes a document's file bytes under a temporary name beside at, the path
// it is written at (path itself, or its name in a folder not yet in place;
// empty: that folder could not be made). A document that cannot be written
// there is retried at path converted from UTF-8 to gb2312; file then names
// the converted path.
bool writeDocumentPending(const std::string& at, const std::string& path, const void* data, std::size_t size,
                          bool keepOpen, platform::PendingFile& file);

// Logs "save PATH failed!" with the tag saveJsonFile and writes the same line
// to standard output; returns false.
bool reportSaveFailure(const std::string& path);

// Writes doc to path in text mode, replacing an existing file whole. A path
// that cannot be opened as given is retried converted from UTF-8 to gb2312.
// False, with a log line and a standard-output line, when the file cannot be
// created or wholly written.
bool saveJsonFile(const char* path, const nlohmann::json& doc);

}  // namespace corvane

#endif  // CORVANE_LEARNIO_JSON_FILE_H
