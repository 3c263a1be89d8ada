#!/usr/bin/env bash
# Checks the dynamic symbol table of libkivocore.so: exactly the twelve
# KIVOCore functions, the three tune-to-target functions and the twenty-two
# model-engine functions, and nothing
# else of the library's own apart from the entry points of the audio file
# layer that kivocore.map names.
set -euo pipefail
library=$1
# "trimmed": the build without the pitch corrector, hence without tune to target.
build=${2:-full}

expected="KIVOCoreCreateHandleByIdentify
KIVOCoreDestroyAudioBlock
KIVOCoreDestroyHandle
KIVOCoreDestroyProperty
KIVOCoreDestroyPropertySet
KIVOCoreGetAllProperties
KIVOCoreGetPropertyById
KIVOCoreLogConfig
KIVOCoreProcess
KIVOCoreProcessAsync
KIVOCoreProcessRealtime
KIVOCoreSetProperty
KIVOCoreTuneToTargetCreate
KIVOCoreTuneToTargetDestroy
KIVOCoreTuneToTargetProcess"

if [[ "$build" == trimmed ]]; then
  expected=$(grep -v '^KIVOCoreTuneToTarget' <<<"$expected")
fi

expected_engine="KIVOEngineAddModel
KIVOEngineCreate
KIVOEngineCreateFromBuffer
KIVOEngineCreateFromFile
KIVOEngineDeleteModel
KIVOEngineFree
KIVOEngineQuery
KIVOEngineSetModelKey
KIVOExecutorCreate
KIVOExecutorForward
KIVOExecutorFree
KIVOExecutorGetModelVersion
KIVOExecutorQuery
KIVOExecutorSetInput
KIVOExecutorSetInputEnd
KIVOExecutorSetParams
KIVOExecutorStart
KIVOGetOutput
KIVOGetOutputDataType
KIVOGetOutputNum
KIVOGetOutputShape
KIVOReleaseQueryObj"

defined=$(nm -D --defined-only "$library" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
core=$(grep '^KIVOCore' <<<"$defined" || true)
engine=$(grep -E '^(KIVOEngine|KIVOExecutor|KIVOGetOutput|KIVOReleaseQueryObj)' <<<"$defined" || true)
others=$(grep -v '^KIVOCore' <<<"$defined" |
  grep -Ev '^(KIVOEngine|KIVOExecutor|KIVOGetOutput|KIVOReleaseQueryObj)' |
  grep -Ev '^_ZN?K?6ostrel(10FileSource|15IResourceStream)|^_ZT[ISV]N6ostrel(10FileSource|15IResourceStream)E$' |
  grep -Ev '^_ZN12ostrelengine(22readMidiEventsFromFile|21readMidiNotesFromFile)' || true)

status=0
if [[ "$core" != "$expected" ]]; then
  echo "KIVOCore functions differ from the twelve and the three of tune to target:"
  diff <(echo "$expected") <(echo "$core") || true
  status=1
fi
if [[ "$engine" != "$expected_engine" ]]; then
  echo "engine functions differ from the twenty-two:"
  diff <(echo "$expected_engine") <(echo "$engine") || true
  status=1
fi
if [[ -n "$others" ]]; then
  echo "symbols exported besides the interfaces:"
  echo "$others"
  status=1
fi
if ((status == 0)); then echo "exports ($build build): the KIVOCore functions and the twenty-two engine functions"; fi
exit $status
