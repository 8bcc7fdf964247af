/*
 * Turns the argument vector into strings; the bridge's result becomes the exit status.
 */
#include <string>
#include <vector>

#include "VelmarQuestionBridge/QuestionBridge.h"

int main(int argc, char** argv) {
    return VelmarQuestionBridge::QuestionBridge::main(std::vector<std::string>(argv, argv + argc));
}
