// The AI services the settings card offers. The base URL and model are the
// defaults the back end applies to a blank field; the card shows them only as
// placeholders and never stores them.

export interface AiProvider {
  key: string
  name: string
  baseUrl: string
  model: string
  keyPage: string
}

export const aiProviders: AiProvider[] = [
  {
    key: 'deepseek',
    name: 'DeepSeek',
    baseUrl: 'https://api.deepseek.com',
    model: 'deepseek-chat',
    keyPage: 'https://platform.deepseek.com/api_keys',
  },
  {
    key: 'qwen',
    name: '通义千问（阿里云百炼）',
    baseUrl: 'https://dashscope.aliyuncs.com/compatible-mode/v1',
    model: 'qwen-plus',
    keyPage: 'https://bailian.console.aliyun.com/?apiKey=1',
  },
  { key: 'custom', name: '其他（OpenAI 兼容接口）', baseUrl: '', model: '', keyPage: '' },
]

// Any provider the table does not know behaves as DeepSeek, as in the back end.
export function aiProvider(key: string): AiProvider {
  return aiProviders.find((p) => p.key === key) ?? aiProviders[0]
}

export const CUSTOM_BASE_URL_EXAMPLE = 'https://api.example.com/v1'
export const API_KEY_EXAMPLE = 'sk-...'

export function baseUrlPlaceholder(key: string): string {
  return aiProvider(key).baseUrl || CUSTOM_BASE_URL_EXAMPLE
}

export function modelPlaceholder(key: string): string {
  return aiProvider(key).model || '模型名称'
}

export function modelHint(key: string): string {
  const model = aiProvider(key).model
  return model ? `留空使用默认（${model}）。DeepSeek 也可以用 deepseek-reasoner，千问可以用 qwen-max` : '需要填写'
}
