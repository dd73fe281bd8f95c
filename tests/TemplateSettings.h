// A test fixture for the shared settings that templates and user functions read.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Includes.h"
#include "Templates.h"

// Sets the error text, no user functions and no variables for each test, and restores
// what was there afterwards.
class TemplateSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedErrorText_ = ErrorText;
        savedFunctions_ = UserFunctions;
        ErrorText = L"[Error] ";
        UserFunctions.clear();
        UserVariables.Clear();
    }
    void TearDown() override {
        ErrorText = savedErrorText_;
        UserFunctions = savedFunctions_;
        UserVariables.Clear();
    }

private:
    std::wstring savedErrorText_;
    std::vector<std::wstring> savedFunctions_;
};
