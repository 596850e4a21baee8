// The counted base of the plug-in's objects, on a small object of two tables:
// each identifier finds its own table and counts a reference, anything else
// finds nothing and counts none, and the last release deletes the object once.
#include "tarnvik_vst/counted.hpp"

#include <gtest/gtest.h>

namespace tarnvik_vst {
namespace {

using namespace vst3;

class IFirst : public FUnknown {
public:
    virtual int first() = 0;
};
class ISecond : public FUnknown {
public:
    virtual int second() = 0;
};
constexpr Tuid First_iid = tuid(0x11111111, 0x22222222, 0x33333333, 0x44444444);
constexpr Tuid FirstAlias_iid = tuid(0x11111111, 0x22222222, 0x33333333, 0x55555555);
constexpr Tuid Second_iid = tuid(0x66666666, 0x77777777, 0x88888888, 0x99999999);

// Two answers FUnknown_iid, First_iid and FirstAlias_iid on its IFirst table and Second_iid on its
// ISecond table; the first check expects each of the three IFirst identifiers to give back the
// IFirst pointer.
class Two final : public Counted<Two, Face<IFirst, FUnknown_iid, First_iid, FirstAlias_iid>, Face<ISecond, Second_iid>> {
public:
    explicit Two(int& deleted) : deleted_(deleted) {}
    int first() override { return 1; }
    int second() override { return 2; }

private:
    // The destructor is private, so only Counted, as friend, can delete a Two; a Two can't live on
    // the stack or be deleted by the check itself.
    friend Counted;
    ~Two() { ++deleted_; }
    int& deleted_;
};

class Handler final : public Uncounted<Face<ISecond, FUnknown_iid, Second_iid>> {
public:
    int second() override { return 2; }
};

TEST(Counted, EachIdentifierFindsItsTableAndCountsAReference) {
    int deleted = 0;
    auto* two = new Two(deleted);
    struct Case {
        const Tuid* iid;
        int table;  // 1, 2: the table found
    };
    // Starts at 1 for the reference that new gives the caller; each answered query adds one more,
    // so after the four cases it is 5.
    std::uint32_t held = 1;
    for (const Case& asked : {Case{&FUnknown_iid, 1}, Case{&First_iid, 1}, Case{&FirstAlias_iid, 1}, Case{&Second_iid, 2}}) {
        void* got = nullptr;
        ASSERT_EQ(two->queryInterface(asked.iid->data(), &got), kResultOk);
        ++held;
        if (asked.table == 1) {
            EXPECT_EQ(got, static_cast<IFirst*>(two));
            EXPECT_EQ(static_cast<IFirst*>(got)->first(), 1);
        } else {
            EXPECT_EQ(got, static_cast<ISecond*>(two));
            EXPECT_EQ(static_cast<ISecond*>(got)->second(), 2);
        }
        // In the first case held is 2 after the query, so addRef gives 3 and release takes it back
        // to 2; both tables share the one count.
        EXPECT_EQ(static_cast<FUnknown*>(got)->addRef(), held + 1) << "one count for every table";
        EXPECT_EQ(static_cast<FUnknown*>(got)->release(), held);
    }
    EXPECT_NE(static_cast<void*>(static_cast<IFirst*>(two)), static_cast<void*>(static_cast<ISecond*>(two)));

    // Preset to non-null so the check below shows that a refused query writes nullptr.
    void* got = reinterpret_cast<void*>(1);
    const Tuid other = tuid(1, 2, 3, 4);
    EXPECT_EQ(two->queryInterface(other.data(), &got), kNoInterface);
    EXPECT_EQ(got, nullptr);
    got = reinterpret_cast<void*>(1);
    EXPECT_EQ(two->queryInterface(nullptr, &got), kNoInterface);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(two->queryInterface(First_iid.data(), nullptr), kInvalidArgument);

    // Released through either table: the last release deletes, once.
    ISecond* second = two;
    // Releasing from 5 through ISecond gives 4, 3, 2 and 1; the last reference is left for the
    // release through IFirst, which deletes.
    for (std::uint32_t left = held; left > 1; --left) EXPECT_EQ(second->release(), left - 1);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(static_cast<IFirst*>(two)->release(), 0u);
    EXPECT_EQ(deleted, 1);
}

TEST(Counted, AnUncountedObjectAnswersWithoutCounting) {
    Handler handler;
    void* got = nullptr;
    ASSERT_EQ(handler.queryInterface(Second_iid.data(), &got), kResultOk);
    EXPECT_EQ(got, static_cast<ISecond*>(&handler));
    ASSERT_EQ(handler.queryInterface(FUnknown_iid.data(), &got), kResultOk);
    EXPECT_EQ(handler.queryInterface(First_iid.data(), &got), kNoInterface);
    EXPECT_EQ(got, nullptr);
    // addRef and release both give 1: the count doesn't move, which lets the Handler live on the
    // stack.
    EXPECT_EQ(handler.addRef(), 1u);
    EXPECT_EQ(handler.release(), 1u);
}

}  // namespace
}  // namespace tarnvik_vst
