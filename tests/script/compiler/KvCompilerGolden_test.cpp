// Listings of compiled bodies for the code shapes of every statement and
// operator, compared with reviewed goldens (see golden/README.md).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/KvHeap.h"
#include "support/script/KvCodeDecoder.h"
#include "support/script/KvScriptTestCompile.h"

namespace {

using T = KvScriptType;

// Compiles the .kvs sources of the golden directory and compares each disassembled unit with the
// .dis listing beside it. The comment lines at the top of a source say which body kind,
// parameters, variables and callable functions it compiles with; BodyFromHeader turns them into a
// KvTestBody and TypeNamed resolves the type words. The whole text, header included, then goes to
// the compiler. With KV_UPDATE_GOLDENS set, the listing is written to the golden instead of
// compared.
T TypeNamed(const std::string& name) {
    if (name == "void") return T::Void;
    u32 error = 0;
    T type = ScriptTypeFromName(U16(name).c_str(), false, &error);
    EXPECT_EQ(error, 0u) << "unknown type " << name;
    return type;
}

// Reads the "// body:", "// param:", "// var:" and "// function:" lines.
bool BodyFromHeader(const std::string& source, KvTestBody* body) {
    std::istringstream in(source);
    std::string line;
    bool haveBody = false;
    std::vector<std::pair<std::string, T>> params;
    // The header ends at the first line without the "// " prefix, so a blank line or a bare "//"
    // closes it.
    while (std::getline(in, line) && line.rfind("// ", 0) == 0) {
        std::istringstream words(line.substr(3));
        std::string key;
        words >> key;
        if (key == "body:") {
            std::string kind;
            words >> kind;
            // The assignments below replace the whole body, so the body line has to stand above
            // the param, var and function lines.
            haveBody = true;
            if (kind == "think") {
                *body = KvTestBody::Think();
            } else if (kind == "enter") {
                *body = KvTestBody::EnterState();
            } else if (kind == "exit") {
                *body = KvTestBody::ExitState();
            } else if (kind == "collision") {
                *body = KvTestBody::Collision();
            } else if (kind == "event") {
                *body = KvTestBody::Event();
            } else if (kind == "function") {
                std::string ret;
                words >> ret;
                *body = KvTestBody::Function(TypeNamed(ret));
            } else {
                return false;
            }
        } else if (key == "param:") {
            std::string name, type;
            words >> name >> type;
            body->Param(U16(name).c_str(), TypeNamed(type));
        } else if (key == "var:") {
            std::string name, type, element;
            words >> name >> type >> element;
            // With "tags list string" the element is String; "speed float" leaves the third word
            // empty and gives Void.
            body->Variable(U16(name).c_str(), TypeNamed(type), element.empty() ? T::Void : TypeNamed(element));
        } else if (key == "function:") {
            std::string name, ret, p;
            words >> name >> ret;
            std::vector<T> types;
            while (words >> p) types.push_back(TypeNamed(p));
            body->ScriptFunction(U16(name).c_str(), TypeNamed(ret));
            // ScriptFunction is given the return type only, so the parameter types go straight
            // into the record it has just appended.
            KvScriptFunction& f = body->functions.back();
            for (T t : types) f.sig.paramTypes[f.sig.paramCount++] = t;
        }
    }
    return haveBody;
}

std::string ReadFile(const std::filesystem::path& path) {
    // Binary mode keeps line endings as they are, both for the compiler and for the comparison.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(KvCompilerGoldenTest, ListingsMatch) {
    KvTestGeneralPool pool;
    const bool update = std::getenv("KV_UPDATE_GOLDENS") != nullptr;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(KV_COMPILER_GOLDEN_DIR)) {
        if (entry.path().extension() == ".kvs") files.push_back(entry.path());
    }
    // The order of directory_iterator is unspecified; sorting makes the runs and the first failure
    // repeatable.
    std::sort(files.begin(), files.end());
    // Without a single source the loop would pass having tested nothing.
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        std::string source = ReadFile(file);
        KvTestBody body;
        ASSERT_TRUE(BodyFromHeader(source, &body)) << file << ": no body line";
        auto r = CompileForTest(body, U16(source));
        ASSERT_TRUE(r->ok()) << file << ": " << r->message;
        EXPECT_EQ(r->verify, "") << file;
        std::string listing = DisassembleUnit(r->unit);
        std::filesystem::path golden = file;
        golden.replace_extension(".dis");
        if (update) {
            std::ofstream(golden, std::ios::binary) << listing;
            continue;
        }
        ASSERT_TRUE(std::filesystem::exists(golden)) << golden << " missing; run with KV_UPDATE_GOLDENS=1";
        EXPECT_EQ(listing, ReadFile(golden)) << file;
    }
    // Each compile result dies with its loop turn, so by now the units must be back in the pool
    // too.
    EXPECT_EQ(KvHeap::BytesInUse(&pool.heap, KvAllocTag::All), 0u);
}

}  // namespace
