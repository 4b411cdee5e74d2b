#include <cstdio>

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::fputs("orvane-computers: --root is required\n", stderr);
  return 2;
}
