// The DLL as the Windows loader sees it: both routines by name and by their
// fixed ordinals, and an export directory that lists nothing else.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tavrik_library.h"

namespace {

HMODULE loaded_module() {
  // LoadLibrary, not GetModuleHandle: the test must not depend on whether
  // another suite has loaded the DLL already.
  const HMODULE module = LoadLibraryA(tavrik_library_name());
  if (!module) ADD_FAILURE() << "cannot load " << tavrik_library_name();
  return module;
}

void *by_name(HMODULE module, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(module, name));
}

void *by_ordinal(HMODULE module, WORD ordinal) {
  return reinterpret_cast<void *>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
}

TEST(WindowsExports, OrdinalsOneAndTwoAreGroupMHAndNullsum) {
  const HMODULE module = loaded_module();
  ASSERT_NE(module, nullptr);
  void *group_mh = by_name(module, "GroupMH");
  void *nullsum = by_name(module, "nullsum");
  ASSERT_NE(group_mh, nullptr);
  ASSERT_NE(nullsum, nullptr);
  EXPECT_NE(group_mh, nullsum);
  EXPECT_EQ(by_ordinal(module, 1), group_mh);
  EXPECT_EQ(by_ordinal(module, 2), nullsum);
  EXPECT_EQ(by_ordinal(module, 3), nullptr);
  // Names are exact: no decorated, differently cased or runtime exports.
  for (const char *absent : {"DllMain", "groupmh", "NULLSUM", "_GroupMH", "GroupMH@32"})
    EXPECT_EQ(by_name(module, absent), nullptr) << absent;
  EXPECT_NE(FreeLibrary(module), 0);
}

// Reads the export directory of the mapped image: what any Windows host's
// loader, and tools that list exports, see.
TEST(WindowsExports, ExportDirectoryNamesModuleAndExactlyTwoRoutines) {
  const HMODULE module = loaded_module();
  ASSERT_NE(module, nullptr);
  const auto *base = reinterpret_cast<const unsigned char *>(module);
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, base, sizeof dos);
  ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  IMAGE_NT_HEADERS64 nt;
  std::memcpy(&nt, base + dos.e_lfanew, sizeof nt);
  ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  ASSERT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  const IMAGE_DATA_DIRECTORY where = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ASSERT_NE(where.VirtualAddress, 0u);
  IMAGE_EXPORT_DIRECTORY dir;
  std::memcpy(&dir, base + where.VirtualAddress, sizeof dir);

  EXPECT_STREQ(reinterpret_cast<const char *>(base + dir.Name), "tavrik.dll");
  EXPECT_EQ(dir.Base, 1u);
  ASSERT_EQ(dir.NumberOfFunctions, 2u);
  ASSERT_EQ(dir.NumberOfNames, 2u);
  const auto *names = reinterpret_cast<const DWORD *>(base + dir.AddressOfNames);
  const auto *ordinals = reinterpret_cast<const WORD *>(base + dir.AddressOfNameOrdinals);
  const auto *functions = reinterpret_cast<const DWORD *>(base + dir.AddressOfFunctions);
  // Names are sorted in the directory, so GroupMH comes first.
  const char *const want_names[] = {"GroupMH", "nullsum"};
  for (int i = 0; i < 2; ++i) {
    EXPECT_STREQ(reinterpret_cast<const char *>(base + names[i]), want_names[i]);
    EXPECT_EQ(ordinals[i] + dir.Base, static_cast<DWORD>(i + 1)) << want_names[i];
    EXPECT_EQ(static_cast<const void *>(base + functions[ordinals[i]]),
              by_name(module, want_names[i]))
        << want_names[i];
  }
  EXPECT_NE(FreeLibrary(module), 0);
}

}  // namespace
