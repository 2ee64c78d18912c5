# The engine's public headers: what a program built on the engine includes (the components,
# the dataset contract, the settings, texts and errors), and what those include. Installed
# alone under include/zevengine; the module compiles against them alone (tests/install).
set(ZEV_PUBLIC_HEADERS
    ZEVEngine.h
    base/Component.h
    base/DBError.h
    dataset/DataDefs.h
    dataset/DataSet.h
    dataset/Field.h
    base/ZEVCodePage.h
    base/ZEVCollation.h
    codecs/ZEVCompressedBLOBStream.h
    codecs/ZEVCompression.h
    base/ZEVErrorCodes.h
    base/ZEVExport.h
    base/ZEVExcept.h
    base/ZEVFormat.h
    os/ZEVOSFile.h
    os/ZEVOSServices.h
    os/ZEVSettings.h
    os/ZEVStream.h
    components/ZEVAdvDefs.h
    components/ZEVBLOBStream.h
    components/ZEVDataSetComponent.h
    components/ZEVDatabaseComponent.h
    components/ZEVDatabaseMaintenance.h
    components/ZEVEngineError.h
    components/ZEVSessionComponents.h
    components/ZEVTableComponent.h
    cursors/ZEVRowResult.h
    managers/ZEVUserBLOBStream.h
    values/ZEVTypes.h
    values/ZEVVariant.h)
