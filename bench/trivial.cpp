// The yardstick for start-up time: a C++ program that only says hello.
#include <iostream>

int main() {
  std::cout << "hello" << std::endl;
  return 0;
}
