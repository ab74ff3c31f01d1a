// The version resource of quenfold-silence.exe, read the way Explorer's file
// properties read it: the fixed version numbers and the version texts carry
// the project's version.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Builds the path by cutting this test's own module path just after its last separator, which
// keeps the separator, and appending the program's name. The name is widened char by char, which
// holds only for ASCII.
std::wstring program_beside_this_test() {
  wchar_t own[32768];
  const DWORD length = GetModuleFileNameW(nullptr, own, 32768);
  std::wstring path(own, length);
  path.resize(path.find_last_of(L"\\/") + 1);
  const std::string name = QS_PROGRAM_FILE_NAME;
  return path + std::wstring(name.begin(), name.end());
}

// Looks the name up in the string table for US English (0409) in Unicode (04B0). A text missing
// there comes back as "(missing)", so the caller's comparison fails and shows it.
std::wstring text_value(const std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  // The zero check also keeps the unsigned length - 1 below from wrapping round.
  if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0)
    return L"(missing)";
  // The length counts the terminating NUL.
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST(VersionResource, CarriesTheProjectVersion) {
  const std::wstring program = program_beside_this_test();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  ASSERT_NE(size, 0u) << "no version resource, error " << GetLastError();
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, info.data()));

  // VerQueryValueW points this into info's own buffer, so info must outlive it.
  void* fixed = nullptr;
  UINT fixed_length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &fixed, &fixed_length));
  ASSERT_EQ(fixed_length, sizeof(VS_FIXEDFILEINFO));
  const auto* numbers = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  EXPECT_EQ(numbers->dwSignature, 0xFEEF04BDu);
  // Major sits in the high 16 bits and minor in the low: 1.2 would be 0x00010002.
  EXPECT_EQ(numbers->dwFileVersionMS,
            static_cast<DWORD>(QS_VERSION_MAJOR << 16 | QS_VERSION_MINOR));
  // The low half, the fourth version number, must be 0.
  EXPECT_EQ(numbers->dwFileVersionLS,
            static_cast<DWORD>(QS_VERSION_PATCH << 16));
  EXPECT_EQ(numbers->dwProductVersionMS, numbers->dwFileVersionMS);
  EXPECT_EQ(numbers->dwProductVersionLS, numbers->dwFileVersionLS);
  EXPECT_EQ(numbers->dwFileType, static_cast<DWORD>(VFT_APP));

  const std::string version = QS_VERSION;
  const std::wstring wide_version(version.begin(), version.end());
  EXPECT_EQ(text_value(info, L"FileVersion"), wide_version);
  EXPECT_EQ(text_value(info, L"ProductVersion"), wide_version);
  EXPECT_EQ(text_value(info, L"ProductName"), L"quenfold-silence");
  EXPECT_EQ(text_value(info, L"FileDescription"),
            L"Quenfold silence detection helper");
  EXPECT_EQ(text_value(info, L"OriginalFilename"), L"quenfold-silence.exe");
}

}  // namespace
