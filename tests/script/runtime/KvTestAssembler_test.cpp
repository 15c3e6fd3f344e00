// The test assembler builds units that the compiler's structural verifier
// accepts, so the machine's tests run on well-formed code.

#include <gtest/gtest.h>

#include "script/compiler/KvBuiltins.h"
#include "support/script/KvCodeVerifier.h"
#include "support/script/KvTestAssembler.h"

namespace {

using T = KvScriptType;
using Op = KvOpcode;

// Puts straight-line arithmetic, a cast, a switch, jumps and both kinds of call into one unit, so
// one pass of the verifier covers them together.
TEST(TestAssembler, UnitsPassTheVerifier) {
    KvTestAssembler a;
    a.AddParam(KvParamField::Me, T::Character, 0);
    a.AddParam(KvParamField::Argument, T::String, 1);
    a.NewValue(0, T::Character);
    a.NewValue(1, T::String);
    a.BindParams();
    a.MarkBodyStart();
    a.MarkLine(0);
    a.NewValue(2, T::List, T::Int);
    a.LoadInt(3, 2);
    a.LoadFloat(4, {1, 0x80000000u});
    a.LoadVector(5, {1, 0}, {2, 0});
    a.Copy(Op::CopyInt, R(0).Deref().Slot(8), R(3));
    a.Binary(Op::AddInt, 3, R(3), R(2).Item(R(3)));
    a.Compare(Op::CompareInt, 7, R(3), R(3), 22);
    a.Cast(8, 6, {R(4)});
    a.CallBuiltin(9, static_cast<u8>(KvBuiltinId::GetStringLength), {static_cast<u8>(T::String)}, {R(1)});
    a.MarkLine(1);
    // The switch and the jumps below name these labels before Bind places them, so the unit
    // depends on forward targets being filled in.
    KvAsmLabel one = a.NewLabel(), other = a.NewLabel(), end = a.NewLabel();
    a.Switch(Op::SwitchInt, R(3), {{1, 0, false, one}, {0, 0, true, other}});
    a.Jump(end);
    // No jump follows the add, so this case falls through into the code at other.
    a.Bind(one);
    a.AddImmediate(R(3), 1);
    a.Bind(other);
    a.JumpIfFalse(R(7), end);
    a.CallFunction(255, 0, {R(3)});
    a.Bind(end);
    // Placed after end, so the paths that jump there release the list too.
    a.ReleaseValue(2, T::List);
    a.MarkLine(2);
    a.Stop();
    a.AddLocal(u"count", 0, -1, 3, T::Int);
    const KvScriptCode* unit = a.Finish();
    EXPECT_EQ(VerifyCodeUnit(unit, a.UnitBytes()), "");
    // Register 9 is the highest one named, which makes ten; the 255 given to CallFunction does not
    // raise the count.
    EXPECT_EQ(unit->registerCount, 10u);
    EXPECT_EQ(unit->paramCount, 2u);
    EXPECT_NE(unit->bodyStart, 0u);
}

}  // namespace
