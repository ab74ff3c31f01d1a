# Settings of the Windows build, included from CMakeLists.txt when WIN32.
target_link_options(quenfold-silence PRIVATE -municode)
