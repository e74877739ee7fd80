/*
 * Checks the trace text byte for byte. Values covers the scalar, list and map overloads, including
 * empty, negative and extreme inputs. Records traces every record once with default fields and
 * once with every field set. The last test covers how TraceLine joins its text and value. Each
 * table computes its got strings while the array is built, then compares them all in one loop.
 */
#include "datastructs/trace.h"

#include <string>

#include "gtest/gtest.h"

namespace datastructs {
namespace {

// The minimum int64_t is written as -9223372036854775807 - 1 because 9223372036854775808 does not
// fit in int64_t as a literal; the 5000000000 map value checks numbers beyond 32 bits.
TEST(TraceTest, Values) {
  struct Case {
    std::string got;
    // want stays a const char*, so EXPECT_EQ compares it with the std::string got by content.
    const char* want;
  } cases[] = {
      {Trace(std::string("a b")), "a b"},
      {Trace(""), ""},
      {Trace(true), "true"},
      {Trace(false), "false"},
      {Trace(int64_t{-9223372036854775807 - 1}), "-9223372036854775808"},
      {Trace(int64_t{1}), "1"},
      {Trace(-1), "-1"},
      {Trace(std::vector<std::string>{}), "[]"},
      {Trace(std::vector<std::string>{"a", "b"}), "[a b]"},
      // Empty entries still take their blank, as Go prints them.
      {Trace(std::vector<std::string>{"", "x", ""}), "[ x ]"},
      {Trace(std::map<std::string, std::string>{}), "map[]"},
      {Trace(std::map<std::string, std::string>{{"k2", "v2"}, {"k", "v"}}),
       "map[k:v k2:v2]"},
      {Trace(std::map<std::string, int64_t>{{"/b", 5000000000}, {"/a", -1}}),
       "map[/a:-1 /b:5000000000]"},
      {Trace(std::vector<Node>{{"0/RP0", "10.0.0.1", "ACTIVE"},
                               {"0/RP1", "10.0.0.2", ""}}),
       "[{NodeName:0/RP0 IP:10.0.0.1 Type:ACTIVE} "
       "{NodeName:0/RP1 IP:10.0.0.2 Type:}]"},
      {Trace(std::map<std::string, Node>{{"b", {"b", "2", ""}},
                                         {"a", {"a", "1", "x"}}}),
       "map[a:{NodeName:a IP:1 Type:x} b:{NodeName:b IP:2 Type:}]"},
  };
  // A failing row prints both texts but not its position, so the want text is the way to find it.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// Every record empty and filled: the field names and their declared order
// are what a reader of the trace relies on.
TEST(TraceTest, Records) {
  // Each field gets a distinct value, so two swapped fields would show in the expected text.
  OsTypeInfo os;
  os.Platform = "wyd";
  os.PlatformType = "pt";
  os.BoardType = "RP";
  os.Simulator = "no";
  os.Vf1_3073IP = "192.0.0.4";
  os.HostType = "vq";
  os.WS = "/ws";
  os.QBN = "123";
  os.Hostname = "node0_RP0_CPU0";
  os.BuildHost = "bh";
  // A date holding blanks goes in unchanged, with no quoting.
  os.BuildDate = "Tue Jan 02 15:04:05 2024";
  os.QoretJobID = "77";
  os.PVULogDir = "/pvu";
  os.MasterVqIP = "10.0.0.9";
  os.IsVvq = "yes";
  os.IsThinVq = true;
  os.IsKelMaster = true;

  SysDBInfo sys;
  // The same node appears in the list and in both maps, so a record nested in a list and one under
  // a map key are both checked.
  sys.NodeList = {{"0/RP0", "1.1.1.1", "ACTIVE"}};
  sys.NodeMap = {{"0/RP0", {"0/RP0", "1.1.1.1", "ACTIVE"}}};
  sys.ActiveIp = "1.1.1.1";
  sys.IpList = {"1.1.1.1", "2.2.2.2"};
  sys.IpMap = {{"1.1.1.1", {"0/RP0", "1.1.1.1", "ACTIVE"}}};
  sys.RpIpAddrs = {"1.1.1.1"};
  sys.IsActive = true;

  // Every flag in tqrs is true, opposite to its default, so each flag is seen changing.
  TqrsData tqrs;
  tqrs.Tag = "tag";
  tqrs.Identifier = "id1";
  // "df -h" holds a blank, so the list traces as [ls df -h] and entry boundaries are not marked.
  tqrs.ShellCommands = {"ls", "df -h"};
  tqrs.Commands = {"show version"};
  tqrs.DoAsync = true;
  tqrs.LogDir = "/misc/disk1/x";
  tqrs.DoTgz = true;
  tqrs.ProcName = "bgp";
  tqrs.Node = "0/RP0";
  tqrs.EventType = "ondemand";
  tqrs.RetainLogs = {"/a"};
  // An empty last entry leaves a trailing blank: "[/b ]".
  tqrs.NoRetainLogs = {"/b", ""};
  tqrs.NoTimestamp = true;
  tqrs.SubmitTime = "now";
  tqrs.AAA_user = "root";

  CliAgentExecInfo cli;
  // A negative RC checks the int64_t field through the integer overload.
  cli.RC = -1;
  cli.Msg = "m";
  cli.LogFiles = {"/l"};
  cli.Cmd = "c";
  cli.ShowTechFilePath = "/st";
  cli.ShowTechOutputFiles = {"/o1", "/o2"};
  cli.PidCmd = "12::c";
  cli.AAA_user = "u";

  // Same values as `cli`: only the order of Cmd and LogFiles differs.
  ExecData exec;
  exec.RC = -1;
  exec.Msg = "m";
  exec.Cmd = "c";
  exec.LogFiles = {"/l"};
  exec.ShowTechFilePath = "/st";
  exec.ShowTechOutputFiles = {"/o1", "/o2"};
  exec.PidCmd = "12::c";
  exec.AAA_user = "u";

  PrInfo pr;
  pr.ProcName = "p";
  pr.Node = "n";
  pr.EventType = "e";
  // ShowTechCnt 2 and the TotalStart/TotalStop texts "10" and "20" show that numbers and numeric
  // texts print alike.
  pr.ShowTechCnt = 2;
  pr.StartTime = "s1";
  pr.StopTime = "s2";
  pr.TotalStart = "10";
  pr.TotalStop = "20";
  pr.DeleteOriginal = true;
  pr.FullDiskList = {"/d"};
  // PidCmds entries contain colons, which pass through as they are.
  pr.PidCmds = {"1::a", "2::b"};
  pr.ShowTechOutputFiles = {"/s"};

  // Among the rows, a VqProc state ending in a carriage return shows that control characters pass
  // unchanged, and the empty records show the defaults as empty texts, 0, false, [] and map[].
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {Trace(OsTypeInfo{}),
       "{Platform: PlatformType: BoardType: Simulator: Vf1_3073IP: HostType: "
       "WS: QBN: Hostname: BuildHost: BuildDate: QoretJobID: PVULogDir: "
       "MasterVqIP: IsVvq: IsThinVq:false IsKelMaster:false}"},
      {Trace(os),
       "{Platform:wyd PlatformType:pt BoardType:RP Simulator:no "
       "Vf1_3073IP:192.0.0.4 HostType:vq WS:/ws QBN:123 "
       "Hostname:node0_RP0_CPU0 BuildHost:bh "
       "BuildDate:Tue Jan 02 15:04:05 2024 QoretJobID:77 PVULogDir:/pvu "
       "MasterVqIP:10.0.0.9 IsVvq:yes IsThinVq:true IsKelMaster:true}"},
      {Trace(Node{}), "{NodeName: IP: Type:}"},
      {Trace(Node{"0/RP0", "10.0.0.1", "ACTIVE"}),
       "{NodeName:0/RP0 IP:10.0.0.1 Type:ACTIVE}"},
      {Trace(SysDBInfo{}),
       "{NodeList:[] NodeMap:map[] ActiveIp: IpList:[] IpMap:map[] "
       "RpIpAddrs:[] IsActive:false}"},
      {Trace(sys),
       "{NodeList:[{NodeName:0/RP0 IP:1.1.1.1 Type:ACTIVE}] "
       "NodeMap:map[0/RP0:{NodeName:0/RP0 IP:1.1.1.1 Type:ACTIVE}] "
       "ActiveIp:1.1.1.1 IpList:[1.1.1.1 2.2.2.2] "
       "IpMap:map[1.1.1.1:{NodeName:0/RP0 IP:1.1.1.1 Type:ACTIVE}] "
       "RpIpAddrs:[1.1.1.1] IsActive:true}"},
      {Trace(WS{}), "{WS: BuildHost: BuildDate: QBN:}"},
      {Trace(WS{"/ws", "bh", "2024", "42"}),
       "{WS:/ws BuildHost:bh BuildDate:2024 QBN:42}"},
      {Trace(TqrsData{}),
       "{Tag: Identifier: ShellCommands:[] Commands:[] DoAsync:false LogDir: "
       "DoTgz:false ProcName: Node: EventType: RetainLogs:[] NoRetainLogs:[] "
       "NoTimestamp:false SubmitTime: AAA_user:}"},
      {Trace(tqrs),
       "{Tag:tag Identifier:id1 ShellCommands:[ls df -h] "
       "Commands:[show version] DoAsync:true LogDir:/misc/disk1/x DoTgz:true "
       "ProcName:bgp Node:0/RP0 EventType:ondemand RetainLogs:[/a] "
       "NoRetainLogs:[/b ] NoTimestamp:true SubmitTime:now AAA_user:root}"},
      {Trace(TqrsLogInfo{}), "{Identifier: Tag: LogFile: SubmitTime:}"},
      {Trace(TqrsLogInfo{"id", "t", "harddisk:/a.tgz", "s"}),
       "{Identifier:id Tag:t LogFile:harddisk:/a.tgz SubmitTime:s}"},
      {Trace(CliAgentExecInfo{}),
       "{RC:0 Msg: LogFiles:[] Cmd: ShowTechFilePath: ShowTechOutputFiles:[] "
       "PidCmd: AAA_user:}"},
      {Trace(cli),
       "{RC:-1 Msg:m LogFiles:[/l] Cmd:c ShowTechFilePath:/st "
       "ShowTechOutputFiles:[/o1 /o2] PidCmd:12::c AAA_user:u}"},
      {Trace(ExecData{}),
       "{RC:0 Msg: Cmd: LogFiles:[] ShowTechFilePath: ShowTechOutputFiles:[] "
       "PidCmd: AAA_user:}"},
      {Trace(exec),
       "{RC:-1 Msg:m Cmd:c LogFiles:[/l] ShowTechFilePath:/st "
       "ShowTechOutputFiles:[/o1 /o2] PidCmd:12::c AAA_user:u}"},
      {Trace(ShowTechInfo{}), "{RC:0 ShowTechFilePath: OutputFile: PidCmd:}"},
      {Trace(ShowTechInfo{1, "/t", "/o", "9::show tech"}),
       "{RC:1 ShowTechFilePath:/t OutputFile:/o PidCmd:9::show tech}"},
      {Trace(VqProc{}), "{Jid: Pid: ExecPath: LastStarted: State:}"},
      {Trace(VqProc{"1", "2", "/pkg/bin/x", "Tue", "Run\r"}),
       "{Jid:1 Pid:2 ExecPath:/pkg/bin/x LastStarted:Tue State:Run\r}"},
      {Trace(InfoProcessArgs{}),
       "{LowerU: LowerI: LowerP: LowerO: UpperL:0 UpperP:}"},
      {Trace(InfoProcessArgs{"u", "i", "p", "o", 1, "P"}),
       "{LowerU:u LowerI:i LowerP:p LowerO:o UpperL:1 UpperP:P}"},
      {Trace(PrInfo{}),
       "{ProcName: Node: EventType: ShowTechCnt:0 StartTime: StopTime: "
       "TotalStart: TotalStop: DeleteOriginal:false FullDiskList:[] "
       "PidCmds:[] ShowTechOutputFiles:[]}"},
      {Trace(pr),
       "{ProcName:p Node:n EventType:e ShowTechCnt:2 StartTime:s1 StopTime:s2 "
       "TotalStart:10 TotalStop:20 DeleteOriginal:true FullDiskList:[/d] "
       "PidCmds:[1::a 2::b] ShowTechOutputFiles:[/s]}"},
  };
  // The empty-record rows guard the defaults: a field given a non-empty initializer would show
  // here.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// The blank is added even when the text is empty, so TraceLine("", "x") gives " x"; the value is
// traced by the same overloads as Trace.
TEST(TraceTest, TraceLineJoinsTextAndValueWithOneBlank) {
  EXPECT_EQ(TraceLine("Commands:", std::vector<std::string>{"a", "b"}),
            "Commands: [a b]");
  // An int64_t value needs no wrapping: RC -1 gives "RC -1".
  EXPECT_EQ(TraceLine("RC", int64_t{-1}), "RC -1");
  EXPECT_EQ(TraceLine("", std::string("x")), " x");
  EXPECT_EQ(TraceLine("Node:", Node{"0/RP0", "1.2.3.4", "STANDBY"}),
            "Node: {NodeName:0/RP0 IP:1.2.3.4 Type:STANDBY}");
}

}  // namespace
}  // namespace datastructs
