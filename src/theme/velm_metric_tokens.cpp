/*
 * Turns a theme's metric numbers into the group and key JSON of a theme file and back, and
 * compares and hashes them. One macro list drives all four, so a metric added there is covered in
 * each. Reading stores raw numbers; writing, equality and hashing go through the clamping getters.
 */
#include "theme/velm_metric_tokens.h"

#include <nlohmann/json.hpp>

#include <QHashFunctions>

#include <algorithm>

namespace velmora {

namespace {

// Falls back to a static empty object, so the returned reference stays valid and lookups in it
// find nothing.
const nlohmann::ordered_json& groupOf(const nlohmann::ordered_json& object, const char* group) {
    static const nlohmann::ordered_json empty = nlohmann::ordered_json::object();
    const auto it = object.find(group);
    return it != object.end() && it->is_object() ? *it : empty;
}

}  // namespace

double VelmMetricTokens::clampSize(double v) {
    return std::clamp(v, 0.0, 2000.0);
}
double VelmMetricTokens::clampStroke(double v) {
    return std::clamp(v, 0.0, 8.0);
}
double VelmMetricTokens::clampAlpha(double v) {
    return std::clamp(v, 0.0, 1.0);
}

VelmMetricTokens VelmMetricTokens::fromJson(const nlohmann::ordered_json& object) {
    VelmMetricValues values;
// A stroke of 12 is stored as 12 and reads back as 8.
#define VELM_METRIC_READ(name, group, key, def, range) \
    {                                                  \
        const auto& g = groupOf(object, group);        \
        const auto it = g.find(key);                   \
        if (it != g.end() && it->is_number())          \
            values.name = it->get<double>();           \
    }
    VELM_METRIC_TOKENS(VELM_METRIC_READ)
#undef VELM_METRIC_READ
    return VelmMetricTokens(values);
}

nlohmann::ordered_json VelmMetricTokens::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
// out[group] creates the group object on first use.
#define VELM_METRIC_WRITE(name, group, key, def, range) out[group][key] = name();
    VELM_METRIC_TOKENS(VELM_METRIC_WRITE)
#undef VELM_METRIC_WRITE
    return out;
}

bool VelmMetricTokens::operator==(const VelmMetricTokens& other) const {
#define VELM_METRIC_EQUAL(name, group, key, def, range) \
    if (name() != other.name())                         \
        return false;
    VELM_METRIC_TOKENS(VELM_METRIC_EQUAL)
#undef VELM_METRIC_EQUAL
    return true;
}

std::size_t VelmMetricTokens::hash() const {
    std::size_t h = 0;
// h seeds the next step, so equal clamped values give equal hashes.
#define VELM_METRIC_HASH(name, group, key, def, range) h = qHashMulti(h, name());
    VELM_METRIC_TOKENS(VELM_METRIC_HASH)
#undef VELM_METRIC_HASH
    return h;
}

}  // namespace velmora
