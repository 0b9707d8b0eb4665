// The names of the files the programs and qvk make, each built in one place.
// Names are relative: to System/ for packages, to the installation's root
// for programs, to download/ for partial files.
#pragma once

#include <string>

#include "base/sha256.h"
#include "base/version.h"

// The folder of partial downloads, at the installation's root (never in
// System, whose package listing the launcher's clean-up walks).
inline constexpr char kDownloadDir[] = "download";

// "Verpatch%05d.qvk": the patch package of `v`.
std::string PackageFileName(VersionNumber v);
// "System/Verpatch%05d.qvk": the same, from the installation's root.
std::string PatchPackagePath(VersionNumber v);
// "Verpatch%05d.qvkd": the delta that rebuilds the package of `v`.
std::string DeltaFileName(VersionNumber v);
// "Verpatch%05d.qvk.rebuilt": a package being rebuilt from its delta.
std::string RebuiltPackageName(VersionNumber v);
// "launcher.old.exe" for "launcher.exe": a replaced program set aside.
std::string OldProgramName(const std::string& installed_name);
// "launcher-<first 16 hex digits of its SHA-256>.exe": a program as served.
std::string ServedProgramName(const std::string& installed_name, const Sha256Digest& sha256);

// Whether `name` is one the download program gives a file of its own in
// download/: the package, delta or rebuilt package of some version, exactly
// as the functions above write them.
bool IsPackageDownloadName(const std::string& name);
// Whether `name` is ServedProgramName(installed_name, some SHA-256).
bool IsServedProgramName(const std::string& name, const std::string& installed_name);
