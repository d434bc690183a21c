#pragma once
// One application object for every test of the executable (Qt allows one per process).

#include "Application.h"

#include <gtest/gtest.h>

#include <memory>

class QtAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<nelvora::qt::TApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<nelvora::qt::TApplication> app_;
};

inline const auto* const kQtAppEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);
