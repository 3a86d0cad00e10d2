// The JSON documents of the learn files, one per camera and stage. Members
// appear in ascending key order (the default object type is a map); floats
// are widened to double.
#ifndef CORVANE_LEARNIO_STAGE_JSON_H
#define CORVANE_LEARNIO_STAGE_JSON_H

#include "learn/learn_records.h"

#include <nlohmann/json.hpp>

namespace corvane {

// Each sets the members of its stage's document into doc, which the caller
// passes as null; all three always return true.
bool stageOneToJson(const StageOneResult& result, nlohmann::json& doc);
bool stageTwoToJson(const StageTwoResult& result, nlohmann::json& doc);
bool stageThreeToJson(const StageThreeResult& result, nlohmann::json& doc);

}  // namespace corvane

#endif  // CORVANE_LEARNIO_STAGE_JSON_H
