// The MCP TypeScript SDK's Streamable HTTP client: lists the tools and adds a download.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const { PORT, TOKEN, FILE_URL } = process.env;
const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${PORT}/mcp`), {
  requestInit: { headers: { Authorization: `Bearer ${TOKEN}` } },
});
const client = new Client({ name: 'velmora-test', version: '1.0.0' });
await client.connect(transport);
const out = { server: client.getServerVersion(), revision: transport.protocolVersion };
const { tools } = await client.listTools();
out.tools = tools.map((t) => ({ name: t.name, required: t.inputSchema.required ?? [] }));
const added = await client.callTool({ name: 'add_download', arguments: { url: FILE_URL, file_name: 'from-mcp.bin' } });
out.added = JSON.parse(added.content[0].text);
const refused = await client.callTool({ name: 'add_download', arguments: { url: FILE_URL, save_dir: '/root/.config/autostart' } });
out.refused = { isError: refused.isError, text: refused.content[0].text };
const listed = await client.callTool({ name: 'list_downloads', arguments: {} });
out.listed = JSON.parse(listed.content[0].text).downloads.length;
await client.close();
console.log(JSON.stringify(out));
