// What the client tells the maker about the system it runs on (analytics, feedback).
#pragma once

#include <QString>

namespace velmora {

// "macOS" on a Mac, otherwise the platform's own name ("Linux").
QString platformOsName();
// The operating system's version text as the platform reports it.
QString platformOsVersion();
// The operating system's locale name, for example en_US.
QString platformLocaleName();
// "x64" on 64-bit x86, otherwise the processor architecture's name.
QString platformArchitecture();

}  // namespace velmora
