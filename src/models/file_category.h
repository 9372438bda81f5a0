// The fixed file categories by extension, used for list grouping and icons.
#pragma once

#include "models/enum_names.h"

#include <QString>
#include <QStringList>

namespace velmora {

enum class FileCategory { all, video, audio, document, image, program, archive, other };

template <>
struct EnumInfo<FileCategory> {
    static constexpr const char* typeName = "FileCategory";
    static constexpr std::array<const char*, 8> names = {"all",   "video",   "audio",   "document",
                                                         "image", "program", "archive", "other"};
};

// The extensions of a category (lower case, no dot); empty for all and other.
const QStringList& fileCategoryExtensions(FileCategory category);

// The category of an extension (compared in lower case); other when no set holds it.
FileCategory fileCategoryFromExtension(const QString& extension);

// The localised name of a category.
QString fileCategoryLabel(FileCategory category);

}  // namespace velmora
