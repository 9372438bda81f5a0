/*
 * Orders version texts by cutting them down step by step: compareVersions drops build data and a
 * leading "v", compares the dotted parts before the first "-", and only on a tie looks at the
 * pre-release part behind it. Both comparisons run through the same part-by-part loop, with a flag
 * for the pre-release rules. The pieces are views into the caller's texts, so no text is copied;
 * isVersionText is a separate check on form.
 */
#include "update/versions.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace velmora::engine {

namespace {

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

bool isNumber(std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Compares by digit count once leading zeros are gone, then as text, so numbers of any length work
// without overflow: "01" equals "1", and "10" beats "9" by length.
int compareNumbers(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a.front() == '0')
        a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0')
        b.remove_prefix(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int comparePart(std::string_view a, std::string_view b, bool preRelease) {
    const bool na = isNumber(a);
    const bool nb = isNumber(b);
    if (na && nb)
        return compareNumbers(a, b);
    // In a pre-release numbers come before words ("beta.2" < "beta.rc").
    if (preRelease && na != nb)
        return na ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compareParts(std::string_view a, std::string_view b, bool preRelease) {
    const auto pa = split(a);
    const auto pb = split(b);
    const size_t n = std::max(pa.size(), pb.size());
    for (size_t i = 0; i < n; ++i) {
        // A pre-release that runs out of parts first is older: "beta" comes before "beta.2", while
        // "0.5" and "0.5.0" outside a pre-release are equal.
        if (preRelease && (i >= pa.size() || i >= pb.size()))
            return i >= pa.size() ? -1 : 1;
        const std::string_view x = i < pa.size() ? pa[i] : std::string_view("0");
        const std::string_view y = i < pb.size() ? pb[i] : std::string_view("0");
        if (const int c = comparePart(x, y, preRelease))
            return c;
    }
    return 0;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
    // Build data goes first because it may contain a "-" itself: in "1.0+a-b" the hyphen starts no
    // pre-release.
    a = a.substr(0, a.find('+'));
    b = b.substr(0, b.find('+'));
    if (!a.empty() && (a.front() == 'v' || a.front() == 'V'))
        a.remove_prefix(1);
    if (!b.empty() && (b.front() == 'v' || b.front() == 'V'))
        b.remove_prefix(1);
    const size_t da = a.find('-');
    const size_t db = b.find('-');
    if (const int c = compareParts(a.substr(0, da), b.substr(0, db), false))
        return c;
    if (da == std::string_view::npos || db == std::string_view::npos) {
        // Equal here only when neither has a "-"; otherwise the one without it is the release and
        // newer.
        if (da == db)
            return 0;
        return da == std::string_view::npos ? 1 : -1;
    }
    return compareParts(a.substr(da + 1), b.substr(db + 1), true);
}

bool isVersionText(std::string_view text) {
    if (text.empty() || text.size() > 64 || !std::isalnum(static_cast<unsigned char>(text[0])))
        return false;
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '+' || c == '_';
    });
}

}  // namespace velmora::engine
