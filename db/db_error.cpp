// The message table: one pair per code, 0 first, then descending.
#include "db/db_error.h"

#include "platform/file.h"

namespace {

// Pairs one code with its text. Message points at a string literal, so a pair owns nothing and the
// pointer stays valid for the whole run.
struct DbErrorPair {
    int32_t Code;
    const char* Message;
};

// Lookup compares Code and does not index by it, so a gap or a moved pair does no harm, with one
// exception: DbErrUnknown must stay second, because DbErrorText takes its fallback text from index
// 1. If a code were listed twice, the first pair would win.
constexpr DbErrorPair kDbErrorTable[] = {
    {DbOk, ""},
    {DbErrUnknown, "未知错误"},
    {DbErrCreate, "创建数据库失败"},
    {DbErrFileNotFound, "指定文件未找到"},
    {DbErrBadPath, "无效的路径"},
    {DbErrTooManyOpenFiles, "打开文件过多"},
    {DbErrAccessDenied, "指定文件不能被访问"},
    {DbErrInvalidFile, "无效的文件号"},
    {DbErrRemoveCurrentDir, "不能删除现行工作目录"},
    {DbErrDirectoryFull, "创建目录过多"},
    {DbErrBadSeek, "文件指针定位失败"},
    {DbErrHardIO, "访问文件时硬件产生故障"},
    {DbErrSharingViolation, "访问文件时产生共享冲突"},
    {DbErrLockViolation, "加锁文件失败"},
    {DbErrDiskFull, "磁盘空间不够"},
    {DbErrEndOfFile, "已经到达文件尾"},
    {DbErrNoFields, "字段数目必须大于 0 "},
    {DbErrBadFieldType, "无效的字段类型"},
    {DbErrBadFieldName, "无效的字段名称。名称首字符必须为全半角字母或汉字，其他字符必须为全半角字母、全半角数字或汉字。名称长度必须小于 16 字符"},
    {DbErrBadFieldSize, "无效的字段尺寸"},
    {DbErrDuplicateField, "存在重复的字段名称"},
    {DbErrOpenFailed, "打开指定数据库失败"},
    {DbErrNotDatabase, "指定文件不是数据库文件"},
    {DbErrVersionTooHigh, "指定数据库文件版本太高，无法读入，请升级系统软件"},
    {DbErrBadAlias, "无效的别名。别名首字符必须为全半角字母或汉字，其他字符必须为全半角字母、全半角数字或汉字"},
    {DbErrBeforeFirst, "已经越过数据库的首记录"},
    {DbErrAfterLast, "已经越过数据库的末记录"},
    {DbErrNotOpen, "当前未打开数据库"},
    {DbErrLockFailed, "加锁失败"},
    {DbErrUnlockFailed, "解锁失败"},
    {DbErrIndexOpen, "打开指定索引文件失败"},
    {DbErrNotIndex, "指定文件不是数据库索引文件或已被损坏"},
    {DbErrIndexVersion, "索引文件的版本与数据库本身不一致"},
    {DbErrIndexAlreadyOpen, "索引文件已经被打开"},
    {DbErrTooManyIndexes, "为同一数据库打开索引文件过多"},
    {DbErrMemoRead, "读入数据库辅助文件失败"},
    {DbErrMemoVersion, "数据库辅助文件的版本与数据库本身不一致"},
    {DbErrNotMemo, "指定文件不是数据库辅助文件或已被损坏"},
    {DbErrAlreadyOpen, "指定数据库已经被打开"},
    {DbErrTooManyKeyFields, "索引所使用的字段太多"},
    {DbErrFieldNotFound, "未找到指定字段"},
    {DbErrIndexCreate, "创建数据库索引文件失败"},
    {DbErrKeyFieldKind, "索引所使用的字段不能为备注或者字节集类型"},
    {DbErrKeyFieldMissing, "不能找到索引所使用的字段"},
    {DbErrNoSuchRecord, "指定记录不存在"},
    {DbErrNoMemory, "分配内存空间失败"},
    {DbErrReadField, "读指定字段失败"},
    {DbErrWriteField, "写指定字段失败"},
    {DbErrFileSize, "数据库文件尺寸错误"},
    {DbErrIndexSize, "数据库索引文件尺寸错误"},
    {DbErrMemoCreate, "创建数据库辅助文件失败"},
    {DbErrIndexInsert, "加入索引项目失败"},
    {DbErrIndexAccess, "访问索引项目失败"},
    {DbErrKeyFieldSize, "索引所使用字段的尺寸与数据库内的字段不一致"},
    {DbErrKeyFieldType, "索引所使用字段的类型与数据库内的字段不一致"},
    {DbErrOutOfMemory, "内存不足"},
    {DbErrKeyTooLong, "索引字段的尺寸过大"},
    {DbErrLastIndexEntry, "已到最后一个索引项"},
    {DbErrIndexEntryMissing, "找不到指定记录的索引项"},
    {DbErrMemoAccess, "访问数据库的辅助文件失败"},
    {DbErrNoCurrentRecord, "现行记录不存在"},
    {DbErrNoSuchField, "指定字段不存在"},
    {DbErrReadRecord, "读记录失败"},
    {DbErrWriteRecord, "写记录失败"},
    {DbErrIndexUpdate, "更改索引失败"},
    {DbErrRecordCount, "取数据库记录数失败"},
    {DbErrNoSuchDatabase, "未打开指定数据库"},
    {DbErrNoCurrentDatabase, "未设置当前数据库"},
    {DbErrNoSuchIndex, "找不到指定的索引"},
    {DbErrNoCurrentIndex, "未设置当前索引"},
    {DbErrFieldType, "字段类型错误"},
    {DbErrFieldOrType, "未指定字段或者字段类型错误"},
    {DbErrValueType, "所提供数据的类型与字段类型不匹配"},
    {DbErrKeyCount, "所提供欲查找数据的数目与当前索引的索引字段数不相等"},
    {DbErrNotExclusive, "数据库的共享打开方式不是“#禁止读写”"},
    {DbErrExpression, "计算表达式出错"},
    {DbErrExpressionType, "表达式类型错误"},
    {DbErrNeedsRepair, "数据库有未完成的修改，须先以可写方式打开数据库进行修复"},
    {DbErrPassword, "未提供数据库访问密码或提供了错误的密码"},
    {DbErrPasswordChange, "修改访问密码时更新数据库数据失败"},
    {DbErrBadPasswordText, "无效的密码文本"},
};

// Each thread has its own copy, starting at 0, which is DbOk, so an outcome stored on one thread
// is not seen on another and no lock is needed.
thread_local int32_t t_lastError = 0;

}  // namespace

// Scans the table from the front and returns the literal itself, so the caller must not free it.
// DbOk yields an empty string, not a null pointer.
const char* DbErrorText(int32_t code) {
    for (const auto& pair : kDbErrorTable) {
        if (pair.Code == code) return pair.Message;
    }
    // Reached for a code without a pair, such as 5 or -500; the result is therefore never null.
    return kDbErrorTable[1].Message;
}

// Only translates the cause; it does not store the result, so a caller that wants DbLastError to
// report it must pass it to DbSetLastError.
int32_t DbErrorFromFileException(const CFileException& e) {
    if (e.m_cause == CFileException::none) return DbOk;
    // Relies on the cause numbers running in the same order as the codes: cause 2 gives -(2 + 1) =
    // -3, DbErrFileNotFound, and cause 14 gives -15, DbErrEndOfFile. Renumbering either enum alone
    // would silently report the wrong error.
    if (e.m_cause >= CFileException::fileNotFound && e.m_cause <= CFileException::endOfFile) return -(e.m_cause + 1);
    // Causes outside that range have no code of their own.
    return DbErrUnknown;
}

// Reading does not reset the value; it stays until the same thread calls DbSetLastError again.
int32_t DbLastError() {
    return t_lastError;
}

// Overwrites whatever was there, so storing DbOk clears an earlier error. The code is not checked
// against the table.
void DbSetLastError(int32_t code) {
    t_lastError = code;
}
